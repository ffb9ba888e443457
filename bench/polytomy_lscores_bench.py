#!/usr/bin/env python3
"""Times lscores on a tree with polytomies against a binary tree of the same data, from outside.

The protein alignment of 89 avian ovomucoids (88 sites) by default: a 50% majority-rule
consensus of 100 neighbour-joining bootstrap trees (seed 7; two polytomies of 25 and 26
children) and the neighbour-joining tree, each scored by `lscores` under JTT+G with the shape
and the branch lengths estimated. Prints -lnL, the shape and the CPU seconds of every run; the
consensus should cost about what the binary tree costs, not a multiple of it. Not part of the
test suite.

    bench/polytomy_lscores_bench.py path/to/vokr [--data FILE] [--repeats N] [--precision single|double]

Figures (17 Dec 2026, loaded host, CPU seconds): consensus 13.5 with every child of a
polytomy multiplied in by the scalar general rows, 6.1 with the vector rows; binary tree 2.9.
With each child's contribution kept through a branch-length pass instead of made again for
the up vector of every sibling: consensus 4.7 (6.4 before, interleaved runs), binary 3.2.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

DEFAULT_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "avian_ovomucoids.nex")


def run(vokr, work, commands):
    path = os.path.join(work, "bench.nex")
    with open(path, "w") as f:
        f.write(commands)
    out = subprocess.run([vokr, "-n", path], cwd=work, capture_output=True, text=True).stdout
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--repeats", type=int, default=2)
    ap.add_argument("--precision", default="single", choices=["single", "double"])
    opts = ap.parse_args()
    vokr = os.path.abspath(opts.vokr)
    data = os.path.abspath(opts.data)
    work = tempfile.mkdtemp(prefix="vokr-polytomy-bench-")
    try:
        run(vokr, work,
            f"execute '{data}';\nset criterion=distance;\n"
            "bootstrap nreps=100 seed=7 search=nj treefile=boot.tre replace grpFreq=no;\n"
            "nj treefile=nj.tre replace;\n"
            "getTrees file=boot.tre;\ncontree all / strict=no majRule=yes treefile=con.tre replace;\nquit;\n")
        for repeat in range(opts.repeats):
            for tree in ("con.tre", "nj.tre"):
                out = run(vokr, work,
                          f"execute '{data}';\nset criterion=likelihood;\n"
                          f"lset aaRMatrix=JTT rates=gamma shape=estimate precision={opts.precision};\n"
                          f"getTrees file={tree};\nlscores;\nquit;\n")
                score = re.search(r"^-ln L\s+(\S+)", out, re.M)
                shape = re.search(r"^Shape\s+(\S+)", out, re.M)
                cpu = re.search(r"to compute likelihoods = .*CPU time = ([0-9.]+) sec", out)
                print(f"{repeat + 1} {tree:8s} -lnL {score.group(1) if score else '?'} "
                      f"shape {shape.group(1) if shape else '?'} cpu {cpu.group(1) if cpu else '?'} s")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
