#!/usr/bin/env python3
"""Times reading Newick trees and scoring them under parsimony (pscores) beside R phangorn.

R ape makes --trees random unrooted trees of the data's taxa (rtree, fixed seed) and writes
them as one raw Newick file; phangorn's parsimony() scores them on the same data, timed in R
around the call alone. vokr is timed from outside, as whole processes, in four runs: getTrees
of the first tree alone, getTrees of all trees, the same with pscores of the first tree (the
data prepared), and the same with --repeat pscores of every tree (to a score file, nothing
shown); reading is the second less the first (all trees but one), scoring the fourth less
the third divided by the repeats. The fixed costs (loading and preparing the data, the data
flags the first reader computes) fall out of both differences. Each run takes the least CPU time (user + system)
of --runs tries, which a busy machine disturbs less than the wall clock. The lengths of the
two programs are compared tree by tree. Not part of the test suite.

    bench/pscores_bench.py path/to/vokr [--data FILE] [--trees N] [--repeat N] [--runs N]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "bench", "sim500x2000.nex")

R_SCRIPT = r"""
suppressMessages({library(ape); library(phangorn)})
d <- read.phyDat("%s", format = "nexus", type = "DNA")
set.seed(1)
trees <- lapply(1:%d, function(i) rtree(length(d), tip.label = names(d), rooted = FALSE, br = NULL))
class(trees) <- "multiPhylo"
write.tree(trees, "trees.tre")
t0 <- proc.time()[["elapsed"]]
s <- parsimony(trees, d)
cat(sprintf("seconds %%.3f\n", proc.time()[["elapsed"]] - t0))
write(s, "phangorn.txt", ncolumns = 1)
"""


def cpu_seconds(vokr, commands, work):
    """CPU time (user + system) and wall time of one vokr run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run([vokr, "-n", commands], cwd=work, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        print(proc.stdout[-3000:], proc.stderr[-3000:])
        raise SystemExit(f"vokr failed on {commands}")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, wall


def best_of(vokr, commands, work, runs):
    times = [cpu_seconds(vokr, commands, work) for _ in range(runs)]
    return min(t[0] for t in times), min(t[1] for t in times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--trees", type=int, default=2000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()
    vokr, data = os.path.abspath(opts.vokr), os.path.abspath(opts.data)
    if not shutil.which("Rscript"):
        raise SystemExit("Rscript with ape and phangorn is needed to make the trees")
    work = tempfile.mkdtemp(prefix="vokr-pscores-bench-")
    try:
        with open(os.path.join(work, "make.R"), "w") as f:
            f.write(R_SCRIPT % (data, opts.trees))
        out = subprocess.run(["Rscript", "make.R"], cwd=work, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(out.stderr)
        phangorn_seconds = float(out.stdout.split()[1])
        with open(os.path.join(work, "trees.tre")) as f, open(os.path.join(work, "first.tre"), "w") as g:
            g.write(f.readline())
        head = f"execute '{data}';\nset maxtrees={opts.trees} increase=no;\n"
        first = "pscores 1 / display=no scorefile=first.txt replace;\n"
        runs = {
            "data": head + "gettrees file=first.tre;\nquit;\n",
            "read": head + "gettrees file=trees.tre;\nquit;\n",
            "prepared": head + "gettrees file=trees.tre;\n" + first + "quit;\n",
            "score": head + "gettrees file=trees.tre;\n" + first +
                     "pscores all / display=no scorefile=scores.txt replace;\n" * opts.repeat + "quit;\n",
        }
        cpu, wall = {}, {}
        for name, text in runs.items():
            path = os.path.join(work, name + ".nex")
            with open(path, "w") as f:
                f.write(text)
            cpu[name], wall[name] = best_of(vokr, path, work, opts.runs)
        with open(os.path.join(work, "scores.txt")) as f:
            vokr_lengths = [float(line.split("\t")[1]) for line in f.read().splitlines()[1:]]
        with open(os.path.join(work, "phangorn.txt")) as f:
            phangorn_lengths = [float(x) for x in f.read().split()]
        differ = sum(1 for a, b in zip(vokr_lengths, phangorn_lengths) if a != b)
        n = opts.trees
        reading = max(cpu["read"] - cpu["data"], 1e-9)
        scoring = max((cpu["score"] - cpu["prepared"]) / opts.repeat, 1e-9)
        print(f"{n} random trees of {os.path.basename(data)}; CPU seconds, least of {opts.runs} runs "
              f"(wall: " + ", ".join(f"{k} {v:.2f}" for k, v in wall.items()) + ")")
        print(f"vokr reading:  {reading:.3f} s, {(n - 1) / reading:,.0f} trees/s")
        print(f"vokr pscores:  {scoring:.3f} s, {n / scoring:,.0f} trees/s beyond reading")
        print(f"phangorn parsimony(): {phangorn_seconds:.3f} s, {n / max(phangorn_seconds, 1e-9):,.0f} trees/s")
        print(f"ratio of scoring times (phangorn / vokr): {phangorn_seconds / scoring:.1f}")
        print(f"lengths compared: {min(len(vokr_lengths), len(phangorn_lengths))}, differing: {differ}")
        return 1 if differ or len(vokr_lengths) != len(phangorn_lengths) else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
