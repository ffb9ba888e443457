#!/usr/bin/env python3
"""Times branch-and-bound under threshold parsimony or implied weights, from outside: a matrix
of four-state characters evolved on a random rooted tree, searched with `bandb` unrooted or
below an included ancestor (the root's states). Prints the best score, the trees kept and the
wall and CPU time. Not part of the test suite.

    bench/bandb_weighted_bench.py path/to/vokr [--taxa 11] [--chars 60] [--seed 1]
        [--pset "threshold=2"] [--ancestor] [--addseq furthest] [--rate 0.4]
"""
import argparse
import os
import random
import re
import resource
import subprocess
import tempfile
import time


def simulate(taxa, chars, seed, rate):
    """Rows of states 0-3 and the root's states: each character starts at a random state at the
    root of a random tree and changes to another state on a branch with probability rate."""
    rng = random.Random(seed)
    kids = {}
    clades = list(range(taxa))
    next_id = taxa
    while len(clades) > 1:
        a, b = rng.sample(clades, 2)
        clades.remove(a)
        clades.remove(b)
        kids[next_id] = (a, b)
        clades.append(next_id)
        next_id += 1
    root = clades[0]
    rows = [[0] * chars for _ in range(taxa)]
    ancestor = []
    for c in range(chars):
        start = rng.randrange(4)
        ancestor.append(start)
        stack = [(root, start)]
        while stack:
            node, state = stack.pop()
            if node < taxa:
                rows[node][c] = state
                continue
            for child in kids[node]:
                s = state
                if rng.random() < rate:
                    s = rng.choice([x for x in range(4) if x != state])
                stack.append((child, s))
    return rows, ancestor


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vokr")
    parser.add_argument("--taxa", type=int, default=11)
    parser.add_argument("--chars", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pset", default="threshold=2")
    parser.add_argument("--ancestor", action="store_true")
    parser.add_argument("--addseq", default="furthest")
    parser.add_argument("--rate", type=float, default=0.4)
    args = parser.parse_args()
    rows, ancestor = simulate(args.taxa, args.chars, args.seed, args.rate)
    matrix = "\n".join("t%d %s" % (i, "".join(map(str, r))) for i, r in enumerate(rows))
    setup = "set warnReset=no;\npset collapse=no %s;\n" % args.pset
    if args.ancestor:
        setup += "ancStates *root (vector) = %s;\npset includeAnc=yes;\n" % " ".join(map(str, ancestor))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "run.nex")
        with open(path, "w") as f:
            f.write("#nexus\nbegin data; dimensions ntax=%d nchar=%d; format symbols=\"0123\";\nmatrix\n%s\n;\nend;\n"
                    % (args.taxa, args.chars, matrix))
            f.write("begin vokr;\n%sbandb addSeq=%s dStatus=none;\nquit;\nend;\n" % (setup, args.addseq))
        start = time.monotonic()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run([os.path.abspath(args.vokr), "-n", path], capture_output=True, text=True, cwd=tmp).stdout
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        elapsed = time.monotonic() - start
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    best = re.search(r"Score of best tree found = (\S+)", out)
    kept = re.search(r"Number of trees retained = (\d+)", out)
    print("%s %s %dx%d seed %d: best %s, %s trees, %.2f s (CPU %.2f s)" % (
        args.pset, "ancestor" if args.ancestor else "unrooted", args.taxa, args.chars, args.seed,
        best.group(1) if best else "?", kept.group(1) if kept else "?", elapsed, cpu))


if __name__ == "__main__":
    main()
