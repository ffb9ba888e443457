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

RAxML runs on the first seven taxa: its two threads (the runner asks for two) wait for each
other by spinning, so on a loaded machine every wait costs a time slice; a search of all 14
taxa then took minutes where the same check on seven takes seconds.

Usage: outside_programs_likelihood_test.py <vokr>"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_case import kill_session  # noqa: E402  (the e2e runner's: every process of a session)

TOLERANCE = 0.01

SEVEN_TAXA = "delete 8-14;"

CASES = [
    ("RAxML", SEVEN_TAXA + "\nlset nst=1 basefreq=equal rates=equal;",
     "runRAxML showOutput=no showTree=no pseed=123 optPrecision=0.0001;"),
    ("RAxML", SEVEN_TAXA + "\nlset nst=2 tratio=estimate basefreq=empirical rates=gamma shape=estimate maxBrlen=100;",
     "runRAxML showOutput=no showTree=no pseed=123 optPrecision=0.0001;"),
    ("FastTree", "lset nst=1 basefreq=equal rates=equal;",
     "runFastTree showTree=no;"),
    ("Garli", "lset nst=1 basefreq=equal rates=equal;",
     "runGarli showOutput=no showTree=no nSearchReps=1 threshTopoTerm=20 seed=7;"),
    ("Garli", "lset nst=2 tratio=estimate basefreq=estimate rates=gamma shape=estimate maxBrlen=100;",
     "runGarli showOutput=no showTree=no nSearchReps=1 threshTopoTerm=20 seed=7;"),
]


def run_in_session(command, cwd, timeout=300):
    """Runs command in a session of its own; out of time, the whole session is killed (no
    outside program spins on after the test) and the run counts as failed."""
    with subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, start_new_session=True) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_session(proc.pid)
            stdout, stderr = proc.communicate()
            stderr += "\n(timed out after %d seconds)\n" % timeout
        return subprocess.CompletedProcess(command, proc.returncode, stdout, stderr)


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
            proc = run_in_session([vokr, "-n", "commands.nex"], work)
            out = proc.stdout
            reported = re.findall(r"Log likelihood of the tree found by %s = (-?[0-9.]+)" % program, out)
            scored = re.findall(r"-ln L +([0-9.]+)", out)
            label = "%s under '%s'" % (program, model.replace("\n", " "))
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
