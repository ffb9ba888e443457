#!/usr/bin/env python3
"""Checks the decomposition likelihood engine against the standard engine on the large bench
sets, too slow for the test suite: for each data set and model, -lnL of the tree it was
simulated on at its own branch lengths, and -lnL and every branch length after branch-length
optimisation, by `vokr -n` once with `lset useDecomp=no` and once with `useDecomp=yes`.

Models (parameters fixed, so that only branch lengths are optimised): Jukes-Cantor, HKY+G4
and GTR+I+G4. Passes when -lnL agrees to 1e-6 (relative) and every optimised length to 1e-5;
prints each comparison and exits 1 on any failure. Not part of the test suite.

    bench/decomposition_check.py path/to/vokr [--data NAME ...] [--model jc|hkyg|gtrig ...]

NAME is a bench set of the shared data folder (default sim100x1000 and sim500x2000).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

DATA = os.environ.get("VOKR_BENCH_DATA", "/work/shared/data/bench")

MODELS = {
    "jc": "nst=1 basefreq=equal rates=equal pinvar=0",
    "hkyg": "nst=2 tratio=2.5 basefreq=empirical rates=gamma shape=0.5 ncat=4 pinvar=0",
    "gtrig": "nst=6 rmatrix=(1.2 3.5 0.8 1.1 4.2) basefreq=(0.3 0.2 0.2) rates=gamma shape=0.7 ncat=4 pinvar=0.2",
}


def run(vokr, name, model, decomposition, work):
    """-lnL at the tree's own lengths, -lnL after optimisation and the optimised lengths in the
    order the saved tree lists them."""
    data = os.path.join(DATA, name + ".nex")
    tree = os.path.join(DATA, name + ".true.tre")
    saved = os.path.join(work, "optimised.tre")
    commands = os.path.join(work, "check.nex")
    with open(commands, "w") as f:
        f.write(f"execute '{data}';\ngettrees file='{tree}';\nset criterion=likelihood;\n"
                f"lset {MODELS[model]} precision=double useDecomp={'yes' if decomposition else 'no'};\n"
                "lscores / userBrLens=yes;\nlscores / userBrLens=no;\n"
                f"saveTrees file='{saved}' replace=yes brLens=yes maxDecimals=10;\nquit;\n")
    out = subprocess.run([vokr, "-n", commands], cwd=work, capture_output=True, text=True).stdout
    scores = [float(x) for x in re.findall(r"^-ln L\s+([\d.]+)", out, re.M)]
    if len(scores) != 2 or not os.path.exists(saved):
        sys.exit(f"{name} {model}: vokr gave no scores or no tree:\n{out[-2000:]}")
    with open(saved) as f:
        trees = [line for line in f if line.strip().lower().startswith("tree ")]
    lengths = [float(x) for x in re.findall(r":([-\d.eE+]+)", "".join(trees))]
    os.remove(saved)
    return scores[0], scores[1], lengths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", nargs="*", default=["sim100x1000", "sim500x2000"])
    ap.add_argument("--model", nargs="*", default=["jc", "hkyg", "gtrig"], choices=sorted(MODELS))
    opts = ap.parse_args()
    vokr = os.path.abspath(opts.vokr)
    work = tempfile.mkdtemp(prefix="vokr-decomposition-check-")
    failed = False
    try:
        for name in opts.data:
            for model in opts.model:
                given_s, opt_s, len_s = run(vokr, name, model, False, work)
                given_d, opt_d, len_d = run(vokr, name, model, True, work)
                given_ok = abs(given_d - given_s) <= 1e-6 * given_s
                opt_ok = abs(opt_d - opt_s) <= 1e-6 * opt_s
                worst = max((abs(a - b) for a, b in zip(len_s, len_d)), default=0.0)
                len_ok = len(len_s) == len(len_d) and len(len_s) > 0 and worst <= 1e-5
                ok = given_ok and opt_ok and len_ok
                failed |= not ok
                print(f"{name} {model}: given lengths -lnL {given_s:.6f} / {given_d:.6f};"
                      f" optimised -lnL {opt_s:.6f} / {opt_d:.6f}; {len(len_s)} lengths, largest"
                      f" difference {worst:.2e}  {'ok' if ok else 'FAILED'}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
