#!/usr/bin/env python3
"""Counts the small saturated data sets on which a likelihood hsearch ends on a worse tree than
the best of all trees (allTrees): six-taxon Jukes-Cantor sets simulated on random trees with long
branches, fixed seeds, three groups (sites, branch-length range):

    a  300 sites, lengths 0.3-1.5, seeds 1-39
    c  500 sites, lengths 0.5-2.0, seeds 100-139
    d  200 sites, lengths 0.4-2.5, seeds 200-239

    bench/hsearch_saturated_misses.py VOKR [VOKR ...] [--jobs N] [--only a c d]

Prints, for each build, the sets missed (hsearch's best score above allTrees' by more than the
printed rounding) and the count per group. Not part of the test suite; keep the processors it
runs on to those you may use (taskset).
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import subprocess
import tempfile

GROUPS = {"a": (300, 0.3, 1.5, range(1, 40)), "c": (500, 0.5, 2.0, range(100, 140)),
          "d": (200, 0.4, 2.5, range(200, 240))}
NTAX = 6


def simulate(nsites, seed, lo, hi):
    """Jukes-Cantor sequences on a random unrooted tree (stepwise, uniform lengths), NEXUS."""
    rng = random.Random(seed)
    edges = [(NTAX, 0), (NTAX, 1), (NTAX, 2)]
    nxt = NTAX + 1
    for t in range(3, NTAX):
        a, b = edges.pop(rng.randrange(len(edges)))
        edges += [(a, nxt), (nxt, b), (nxt, t)]
        nxt += 1
    adj = {}
    for a, b in edges:
        length = rng.uniform(lo, hi)
        adj.setdefault(a, []).append((b, length))
        adj.setdefault(b, []).append((a, length))
    seqs = {t: [] for t in range(NTAX)}
    for _ in range(nsites):
        state = {NTAX: rng.randrange(4)}
        stack = [NTAX]
        while stack:
            u = stack.pop()
            for v, length in adj[u]:
                if v in state:
                    continue
                x = state[u]
                if rng.random() < 0.75 * (1 - math.exp(-4.0 / 3.0 * length)):
                    x = rng.choice([y for y in range(4) if y != x])
                state[v] = x
                stack.append(v)
        for t in range(NTAX):
            seqs[t].append("ACGT"[state[t]])
    rows = "\n".join(f"  t{t + 1} {''.join(seqs[t])}" for t in range(NTAX))
    return (f"#NEXUS\nbegin data;\n  dimensions ntax={NTAX} nchar={nsites};\n  format datatype=dna;\n"
            f"  matrix\n{rows}\n  ;\nend;\n")


def run(vokr, group, seed):
    nsites, lo, hi, _ = GROUPS[group]
    with tempfile.TemporaryDirectory(prefix="vokr-saturated-") as work:
        with open(os.path.join(work, "data.nex"), "w") as f:
            f.write(simulate(nsites, seed, lo, hi))
        with open(os.path.join(work, "run.nex"), "w") as f:
            f.write("#NEXUS\nset warnReset=no warnTree=no;\nexecute data.nex;\nset criterion=likelihood;\n"
                    "lset nst=1 basefreq=equal;\nhsearch;\nallTrees fd=none;\nquit;\n")
        out = subprocess.run([vokr, "-n", "run.nex"], cwd=work, capture_output=True, text=True,
                             timeout=900).stdout
    found = float(re.search(r"Score of best tree\(s\) found = ([\d.]+)", out).group(1))
    best = float(re.search(r"Score of best tree found = ([\d.]+)", out).group(1))
    return group, seed, found, best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr", nargs="+")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", nargs="*", default=sorted(GROUPS))
    opts = ap.parse_args()
    for vokr in opts.vokr:
        work = [(g, s) for g in opts.only for s in GROUPS[g][3]]
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            results = list(pool.map(lambda w: run(os.path.abspath(vokr), *w), work))
        print(vokr)
        for g in opts.only:
            mine = [r for r in results if r[0] == g]
            missed = [r for r in mine if r[2] > r[3] + 0.0015]
            for _, seed, found, best in missed:
                print(f"  {g} seed {seed}: hsearch {found:.3f}, allTrees {best:.3f}")
            print(f"  group {g}: {len(missed)} of {len(mine)} sets missed")


if __name__ == "__main__":
    main()
