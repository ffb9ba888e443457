#!/usr/bin/env python3
"""RAxML, FastTree and Garli (the Debian packages raxml, fasttree and garli) run for real
through vokr's runners on primates14.nex: the log-likelihood each program reports for its tree
must agree with vokr's lscores on that tree under the same model.

Tolerance: 0.01 log-likelihood units. vokr prints -ln L with three decimals (0.0005 of
rounding); the programs optimise branch lengths (and the model's free parameters) to about
0.001 (RAxML is asked for -e 0.0001; FastTree and Garli print three and six decimals).

The models are those under which the programs compute the likelihood vokr does: JC69 for all
three (RAxML's score without rate variation is its CAT-based score before its final gamma
optimisation, which under JC69 has no parameter to differ in), and HKY85+G with estimated
frequencies for RAxML and Garli. The HKY85+G cases raise maxBrlen to 100: RAxML and Garli
let branches run past vokr's default maximum of 10, and on this data their trees have such
branches, so with the default cap the two scores would differ for that reason alone.

Usage: outside_programs_likelihood_test.py <vokr>"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOLERANCE = 0.01

CASES = [
    ("RAxML", "lset nst=1 basefreq=equal rates=equal;",
     "runRAxML showOutput=no showTree=no pseed=123 optPrecision=0.0001;"),
    ("RAxML", "lset nst=2 tratio=estimate basefreq=empirical rates=gamma shape=estimate maxBrlen=100;",
     "runRAxML showOutput=no showTree=no pseed=123 optPrecision=0.0001;"),
    ("FastTree", "lset nst=1 basefreq=equal rates=equal;",
     "runFastTree showTree=no;"),
    ("Garli", "lset nst=1 basefreq=equal rates=equal;",
     "runGarli showOutput=no showTree=no nSearchReps=1 threshTopoTerm=20 seed=7;"),
    ("Garli", "lset nst=2 tratio=estimate basefreq=estimate rates=gamma shape=estimate maxBrlen=100;",
     "runGarli showOutput=no showTree=no nSearchReps=1 threshTopoTerm=20 seed=7;"),
]


def main():
    vokr = os.path.abspath(sys.argv[1])
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "primates14.nex")
    work = tempfile.mkdtemp(prefix="vokr-outside-lnl-")
    failures = 0
    try:
        shutil.copy(data, work)
        for program, model, run in CASES:
            with open(os.path.join(work, "commands.nex"), "w") as f:
                f.write("execute primates14.nex;\n%s\n%s\nlscores;\nquit;\n" % (model, run))
            proc = subprocess.run([vokr, "-n", "commands.nex"], cwd=work, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=300)
            out = proc.stdout
            reported = re.findall(r"Log likelihood of the tree found by %s = (-?[0-9.]+)" % program, out)
            scored = re.findall(r"-ln L +([0-9.]+)", out)
            label = "%s under '%s'" % (program, model)
            if proc.returncode != 0 or not reported or not scored:
                print("FAILED %s: exit status %d, no scores to compare\n%s%s" % (label, proc.returncode, out[-3000:],
                                                                                  proc.stderr[-2000:]))
                failures += 1
                continue
            difference = abs(float(reported[-1]) + float(scored[-1]))
            verdict = "ok" if difference <= TOLERANCE else "FAILED"
            print("%s %s: program %s, lscores -%s, difference %.4f (tolerance %g)" %
                  (verdict, label, reported[-1], scored[-1], difference, TOLERANCE))
            failures += difference > TOLERANCE
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
