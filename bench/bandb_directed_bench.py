#!/usr/bin/env python3
"""Times branch-and-bound on Dollo or irreversible characters, from outside: a matrix of
binary characters simulated on a random rooted tree (one gain each, losses and noise added),
searched with `bandb` under the chosen character type. Prints the best length, the trees kept
and the wall time; beside it, when PHYLIP is installed (Debian package phylip), the exact
search of PHYLIP on the same matrix (dolpenny for Dollo, penny with the Camin-Sokal option for
irreversible characters; both count the same trees best, PHYLIP's Dollo length leaving out
each character's single gain) and the ratio of the two times. Not part of the test suite.

    bench/bandb_directed_bench.py path/to/vokr [--taxa 14] [--chars 30] [--ctype dollo] [--seed 1]
"""
import argparse
import os
import random
import re
import subprocess
import tempfile
import time


def simulate(taxa, chars, seed):
    """Rows of 0/1 states: each character arises once on a random branch of a random tree and
    is lost now and then below it; one cell in twelve is flipped."""
    rng = random.Random(seed)
    # A random rooted tree by random joining: children lists per node.
    clades = list(range(taxa))
    members = {i: [i] for i in range(taxa)}
    next_id = taxa
    while len(clades) > 1:
        a, b = rng.sample(clades, 2)
        clades.remove(a)
        clades.remove(b)
        members[next_id] = members[a] + members[b]
        clades.append(next_id)
        next_id += 1
    groups = [m for k, m in members.items() if 1 < len(m) < taxa] + [[t] for t in range(taxa)]
    rows = [[0] * chars for _ in range(taxa)]
    for c in range(chars):
        gained = rng.choice(groups)
        for t in gained:
            rows[t][c] = 1
        lost = rng.choice(groups)
        if set(lost) < set(gained) and rng.random() < 0.5:
            for t in lost:
                rows[t][c] = 0
        for t in range(taxa):
            if rng.random() < 1 / 12:
                rows[t][c] ^= 1
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vokr")
    parser.add_argument("--taxa", type=int, default=14)
    parser.add_argument("--chars", type=int, default=30)
    parser.add_argument("--ctype", default="dollo")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rows = simulate(args.taxa, args.chars, args.seed)
    matrix = "\n".join("t%d %s" % (i, "".join(map(str, r))) for i, r in enumerate(rows))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "run.nex")
        with open(path, "w") as f:
            f.write("#nexus\nbegin data; dimensions ntax=%d nchar=%d; format symbols=\"01\";\nmatrix\n%s\n;\nend;\n"
                    % (args.taxa, args.chars, matrix))
            f.write("begin vokr;\nset warnReset=no;\nancstates *zero = 0: all;\nctype %s: all;\n"
                    "bandb dStatus=none;\nquit;\nend;\n" % args.ctype)
        start = time.monotonic()
        out = subprocess.run([os.path.abspath(args.vokr), "-n", path], capture_output=True, text=True, cwd=tmp).stdout
        elapsed = time.monotonic() - start
    best = re.search(r"Score of best tree found = (\S+)", out)
    kept = re.search(r"Number of trees retained = (\d+)", out)
    print("%s %dx%d seed %d: best %s, %s trees, %.2f s" % (args.ctype, args.taxa, args.chars, args.seed,
                                                          best.group(1) if best else "?",
                                                          kept.group(1) if kept else "?", elapsed))
    phylip = phylip_search(rows, args.ctype)
    if phylip:
        length, trees, seconds = phylip
        print("PHYLIP %s: length %s, %s trees, %.2f s; vokr/PHYLIP time = %.2f"
              % ("dolpenny" if args.ctype.lower().startswith("dollo") else "penny (Camin-Sokal)", length, trees,
                 seconds, elapsed / seconds if seconds > 0 else float("nan")))


def phylip_search(rows, ctype):
    """PHYLIP's branch-and-bound on the rows (ancestral state 0), searched to the end: the best
    length, the number of trees and the wall time; None without PHYLIP."""
    dollo = ctype.lower().startswith("dollo")
    program = os.path.join("/usr/lib/phylip/bin", "dolpenny" if dollo else "penny")
    if not os.access(program, os.X_OK):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "infile"), "w") as f:
            f.write("%d %d\n" % (len(rows), len(rows[0])))
            for i, r in enumerate(rows):
                f.write(("t%d" % i).ljust(10) + "".join(map(str, r)) + "\n")
        # Examine every tree (H), report rarely (F), no progress lines (2); penny: Camin-Sokal (P).
        menu = "H\n100000000\nF\n1000000\n2\n" + ("" if dollo else "P\n") + "Y\n"
        start = time.monotonic()
        subprocess.run([program], input=menu, capture_output=True, text=True, cwd=tmp)
        seconds = time.monotonic() - start
        with open(os.path.join(tmp, "outfile")) as f:
            text = f.read()
    length = re.search(r"requires a total of\s+(\S+)", text)
    trees = re.search(r"(\d+|One) (?:most parsimonious )?trees? (?:in all )?found", text)
    return (length.group(1) if length else "?", trees.group(1) if trees else "?", seconds)


if __name__ == "__main__":
    main()
