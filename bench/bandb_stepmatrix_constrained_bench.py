#!/usr/bin/env python3
"""Times two kinds of branch-and-bound from outside: symmetric stepmatrix characters (a
transversion cost matrix over 60 simulated four-state characters, 11 taxa: the engine's
scoring with the stepmatrix in the node blocks), and 12 taxa of random DNA under monophyly,
backbone and convexity constraints (and the same constraints over the stepmatrix data). Each
search's time is its "CPU time", the fastest of several runs. Given a second vokr, it runs the
same searches with it and both must print the same scores and trees. Not part of the tests.

    bench/bandb_stepmatrix_constrained_bench.py path/to/vokr [path/to/other/vokr] [--runs 3]
"""
import argparse
import os
import random
import re
import subprocess
import tempfile

CONSTRAINTS = """begin sets; taxpartition tp = one: 1-4, two: 5-7, three: 8-9; end;
constraints mono = ((t0,t1,t2,t3,t4,t5),t6,t7,t8,t9,t10,t11);
constraints two = ((t0,t1,t2),(t6,t7,t8,t9),t3,t4,t5,t10,t11);
constraints bb (backbone) = ((t0,t1,t2),(t3,t4),t5,t6);
constraints cv (convexity) = tp;
"""
SEARCHES = ["bandb dStatus=none enforce constraints=%s;" % c for c in ("mono", "two", "bb", "cv")]
STEPMATRIX = "usertype tv (stepmatrix) = 4 0 1 2 3  . 2 1 2  2 . 2 1  1 2 . 2  2 1 2 .;\nctype tv:all;\n"


def evolve(rng, taxa, chars, rate, symbols):
    """Rows drawn from a random parent row each, a cell in 1/rate redrawn."""
    rows = [[rng.choice(symbols) for _ in range(chars)]]
    while len(rows) < taxa:
        parent = rng.choice(rows)
        rows.append([c if rng.random() > rate else rng.choice(symbols) for c in parent])
    return rows


def matrix(rows, fmt):
    body = "".join("t%d %s\n" % (i, "".join(r)) for i, r in enumerate(rows))
    return "begin data; dimensions ntax=%d nchar=%d; format %s;\nmatrix\n%s;\nend;\n" % (
        len(rows), len(rows[0]), fmt, body)


def runs_of(seed):
    rng = random.Random(seed)
    four = 'symbols="0123"'
    stepmatrix11 = matrix(evolve(rng, 11, 60, 0.25, "0123"), four) + STEPMATRIX
    dna12 = matrix([[rng.choice("ACGT") for _ in range(120)] for _ in range(12)], "datatype=dna")
    stepmatrix12 = matrix(evolve(rng, 12, 120, 0.5, "0123"), four) + STEPMATRIX
    return {
        "stepmatrix, 11 taxa": stepmatrix11 + "bandb dStatus=none;\n",
        "constrained DNA, 12 taxa": dna12 + CONSTRAINTS + "\n".join(SEARCHES) + "\n",
        "constrained stepmatrix, 12 taxa": stepmatrix12 + CONSTRAINTS + "\n".join(SEARCHES[:2]) + "\n",
    }


def run(vokr, text, work):
    path = os.path.join(work, "run.nex")
    with open(path, "w") as f:
        f.write(text + "quit;\n")
    out = subprocess.run([vokr, "-n", path], capture_output=True, text=True, cwd=work).stdout
    seconds = sum(float(s) for s in re.findall(r"CPU time = ([0-9.]+) sec", out))
    results = re.findall(r"(Score of best tree found = .*|Number of trees retained = .*)", out)
    return seconds, results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vokr", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        for name, text in runs_of(args.seed).items():
            seen = None
            for vokr in args.vokr:
                vokr = os.path.abspath(vokr)
                best, results = None, None
                for _ in range(args.runs):
                    seconds, results = run(vokr, text, work)
                    best = seconds if best is None else min(best, seconds)
                print("%-34s %8.2f s  %s  (%s)" % (name, best, "; ".join(results[:2]), vokr))
                if seen is not None and seen != results:
                    raise SystemExit("the two programs differ on: " + name)
                seen = results


if __name__ == "__main__":
    main()
