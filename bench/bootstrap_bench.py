#!/usr/bin/env python3
"""Times bootstrap replicates under parsimony from outside: replicates per second.

Runs `vokr -n` on the first 100 taxa of the simulated 500-taxon alignment (or --data, with
--taxa taxa kept), a bootstrap of --reps replicates with the default heuristic search of each
replicate (simple addition sequence, TBR, one tree kept per replicate), and
reads the wall and CPU time the run prints. Not part of the test suite.

    bench/bootstrap_bench.py path/to/vokr [--data FILE] [--taxa N] [--reps N] [--swap TBR|SPR|NNI]
                             [--search heuristic|fastStep]

With --search fastStep each replicate is one stepwise addition (the fast bootstrap), where
preparing the replicate's data weighs most.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import time

DEFAULT_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "bench", "sim500x2000.nex")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--taxa", type=int, default=100)
    ap.add_argument("--reps", type=int, default=100)
    ap.add_argument("--swap", default="TBR")
    ap.add_argument("--search", default="heuristic", choices=["heuristic", "fastStep"])
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vokr-bootstrap-bench-")
    try:
        commands = os.path.join(work, "bench.nex")
        with open(commands, "w") as f:
            f.write(f"execute '{os.path.abspath(opts.data)}';\n")
            f.write(f"delete {opts.taxa + 1}-.;\n")
            f.write("set maxtrees=100 increase=no;\n")
            if opts.search == "fastStep":
                f.write(f"bootstrap nreps={opts.reps} seed=1 grpFreq=no search=fastStep;\nquit;\n")
            else:
                f.write(f"bootstrap nreps={opts.reps} seed=1 grpFreq=no / swap={opts.swap} "
                        "mulTrees=no dStatus=none;\nquit;\n")
        start = time.monotonic()
        out = subprocess.run([os.path.abspath(opts.vokr), "-n", commands], cwd=work, capture_output=True,
                             text=True).stdout
        wall = time.monotonic() - start
        m = re.search(r"Time used = ([\d.]+) sec \(CPU time = ([\d.]+) sec\)", out)
        if not m or f"{opts.reps} bootstrap replicates completed" not in out:
            print(out[-3000:])
            raise SystemExit("the bootstrap did not complete")
        run, cpu = float(m.group(1)), float(m.group(2))
        what = "search=fastStep" if opts.search == "fastStep" else f"swap={opts.swap}"
        print(f"{opts.taxa} taxa, {opts.reps} replicates, {what}: run {run:.2f} s (CPU {cpu:.2f} s), "
              f"process {wall:.2f} s; {opts.reps / max(run, 1e-9):.2f} replicates per second")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
