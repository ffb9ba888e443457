#!/usr/bin/env python3
"""Times hsearch under implied weights and threshold parsimony on the 89 birds of
tests/data/avian_ovomucoids.nex (simple addition, SPR without reconnection limit, then TBR),
reading the score, the rearrangements tried and the time from vokr's own report. Not part of
the test suite.

    bench/weighted_hsearch_bench.py path/to/vokr [--data FILE]
"""
import argparse
import os
import re
import subprocess
import tempfile

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "avian_ovomucoids.nex")
RUNS = [("goloboff k=3", "pset goloboff=yes gk=3;"), ("threshold 2", "pset goloboff=no threshold=2;")]
SWAPS = [("SPR", "swap=spr reconLimit=infinity"), ("TBR", "swap=tbr reconLimit=infinity")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", default=DATA)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        for name, pset in RUNS:
            for swap_name, swap in SWAPS:
                commands = os.path.join(work, "bench.nex")
                with open(commands, "w") as f:
                    f.write(f"execute '{os.path.abspath(args.data)}';\nset maxtrees=100 increase=no;\n{pset}\n"
                            f"hsearch addSeq=simple {swap} dStatus=none;\nquit;\n")
                out = subprocess.run([os.path.abspath(args.vokr), "-n", commands], cwd=work, capture_output=True,
                                     text=True).stdout
                score = re.search(r"Score of best tree\(s\) found = \x08?(-?[\d.]+)", out).group(1)
                rearr = float(re.search(r"rearrangements tried = \x08?([\d.e+]+)", out).group(1))
                seconds = re.search(r"Time used = ([\d.:]+)", out).group(1)
                print(f"{name:14s} {swap_name}: score {score}, {rearr:.0f} rearrangements, {seconds} s")


if __name__ == "__main__":
    main()
