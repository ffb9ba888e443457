#!/usr/bin/env python3
"""Times strict and majority-rule consensus of random trees in vokr, PHYLIP consense and R ape.

The vokr benchmark program (built with -DVOKR_BUILD_BENCHMARKS=ON) makes the random trees,
times its own consensus and writes the trees as Newick; consense (majority rule, its default)
and ape's consensus() (p = 1 and p = 0.5) are then timed on the same trees.

Usage: consensus_bench.py BUILD_DIR [--skip-consense-above TAXA]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

CASES = [(1000, 100), (100, 500)]
CONSENSE = "/usr/lib/phylip/bin/consense"
APE_SCRIPT = r"""
library(ape)
trs <- read.tree(commandArgs(TRUE)[1])
t0 <- proc.time()[["elapsed"]]; s <- consensus(trs, p = 1); t1 <- proc.time()[["elapsed"]]
m <- consensus(trs, p = 0.5); t2 <- proc.time()[["elapsed"]]
cat(sprintf("%.3f %.3f\n", t1 - t0, t2 - t1))
"""


def time_consense(tree_file, work):
    if not os.path.exists(CONSENSE):
        return None
    for name in ("intree", "outfile", "outtree"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.remove(path)
    shutil.copy(tree_file, os.path.join(work, "intree"))
    start = time.monotonic()
    subprocess.run([CONSENSE], input=b"Y\n", cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start


def time_ape(tree_file, work):
    if not shutil.which("Rscript"):
        return None
    script = os.path.join(work, "ape.R")
    with open(script, "w") as f:
        f.write(APE_SCRIPT)
    out = subprocess.run(["Rscript", script, tree_file], capture_output=True, text=True, check=False)
    try:
        strict, majority = (float(x) for x in out.stdout.split()[-2:])
    except ValueError:
        return None
    return strict, majority


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--skip-consense-above", type=int, default=100)
    args = parser.parse_args()
    program = os.path.join(args.build_dir, "bench", "tree_consensus_bench")
    with tempfile.TemporaryDirectory() as work:
        for trees, taxa in CASES:
            tree_file = os.path.join(work, f"trees_{trees}_{taxa}.tre")
            line = subprocess.run([program, str(trees), str(taxa), "1", tree_file], capture_output=True, text=True,
                                  check=True).stdout.strip()
            print(f"vokr:     {line}")
            if taxa <= args.skip_consense_above:
                seconds = time_consense(tree_file, work)
                if seconds is not None:
                    print(f"consense: majority-rule {seconds:.2f} s")
            ape = time_ape(tree_file, work)
            if ape:
                print(f"ape:      strict {ape[0]:.2f} s, majority-rule {ape[1]:.2f} s")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
