#!/usr/bin/env python3
"""Scores every unrooted binary tree of a small data set with vokr's own pscores under
implied weights or a threshold, and prints the best score: the reference an exhaustive
search gives for checking hsearch under those criteria.

usage: weighted_fit_all_trees.py VOKR DATA.nex "pset goloboff=yes gk=3;" [--histogram]

With --histogram, also prints how many trees have each score (the distribution an exhaustive
search tallies).
"""
import os
import re
import subprocess
import sys
import tempfile


def trees(taxa):
    """Every unrooted binary tree of the taxa as nested tuples, by stepwise insertion."""
    def insert(tree, taxon):
        out = [(tree, taxon)]
        if isinstance(tree, tuple):
            for i in range(len(tree)):
                for sub in insert(tree[i], taxon):
                    out.append(tree[:i] + (sub,) + tree[i + 1:])
        return out
    result = [(taxa[0], taxa[1], taxa[2])]
    for t in taxa[3:]:
        grown = []
        for tree in result:
            # the three-way root gets the taxon on each of its branches
            for i in range(3):
                for sub in insert(tree[i], t):
                    grown.append(tree[:i] + (sub,) + tree[i + 1:])
        result = grown
    return result


def newick(tree):
    return tree if isinstance(tree, str) else "(" + ",".join(newick(t) for t in tree) + ")"


def main():
    vokr, data, settings = sys.argv[1], sys.argv[2], sys.argv[3]
    text = open(data).read()
    names = re.search(r"matrix\s*(.*?);", text, re.S | re.I).group(1).split()[0::2]
    all_trees = trees(names)
    with tempfile.TemporaryDirectory() as d:
        tre = os.path.join(d, "all.tre")
        with open(tre, "w") as f:
            f.write("#NEXUS\nbegin trees;\n")
            for i, t in enumerate(all_trees):
                f.write("tree t%d = [&U] %s;\n" % (i + 1, newick(t)))
            f.write("end;\n")
        scores = os.path.join(d, "scores.txt")
        cmd = os.path.join(d, "run.nex")
        with open(cmd, "w") as f:
            f.write("#NEXUS\nexecute %s;\nset maxtrees=%d increase=no;\n%s\ngettrees file=%s warnTree=no;\n"
                    "pscores all / scoreFile=%s;\nquit;\n" % (data, len(all_trees) + 10, settings, tre, scores))
        subprocess.run([vokr, "-n", cmd], cwd=d, capture_output=True, text=True)
        values = []
        for line in open(scores):
            parts = line.split()
            if len(parts) >= 2 and parts[0].isdigit():
                # the threshold score is the length column; the fit (negated) comes last
                values.append(float(parts[-1] if "goloboff" in settings else parts[1]))
    best = min(values)
    print("%d trees; best %s; %d trees with it" % (len(values), best, sum(1 for v in values if abs(v - best) < 1e-6)))
    if "--histogram" in sys.argv[4:]:
        counts = {}
        for v in values:
            counts[v] = counts.get(v, 0) + 1
        for v in sorted(counts):
            print("%s %d" % (v, counts[v]))


if __name__ == "__main__":
    main()
