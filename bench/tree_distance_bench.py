#!/usr/bin/env python3
"""Times all pairwise symmetric differences of random trees in vokr beside R phangorn RF.dist.

R ape makes the random unrooted trees (rtree with a fixed seed) and phangorn's RF.dist is timed
on them; vokr reads the same trees from a TREES block and runs treeDist on every pair. Printed:
vokr's own time for the distances (its "Time used" line), vokr's whole run including reading
the trees, phangorn's time, and whether the distances agree.

Usage: tree_distance_bench.py VOKR_BINARY [--trees 100] [--taxa 500]
"""
import argparse
import os
import re
import subprocess
import tempfile
import time

R_SCRIPT = r"""
suppressMessages({library(ape); library(phangorn)})
args <- commandArgs(TRUE)
n <- as.integer(args[1]); taxa <- as.integer(args[2])
set.seed(2026)
trs <- lapply(seq_len(n), function(i) unroot(rtree(taxa)))
class(trs) <- "multiPhylo"
trs <- .compressTipLabel(trs)
write.tree(trs, file = args[3])
t0 <- proc.time()[["elapsed"]]; d <- RF.dist(trs); t1 <- proc.time()[["elapsed"]]
m <- as.matrix(d); s <- c(); for (i in 2:n) for (j in 1:(i - 1)) s <- c(s, m[i, j])
writeLines(as.character(s), args[4])
cat(sprintf("%.3f\n", t1 - t0))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vokr")
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--taxa", type=int, default=500)
    args = parser.parse_args()
    args.vokr = os.path.abspath(args.vokr)
    with tempfile.TemporaryDirectory() as work:
        script, newick, reference = (os.path.join(work, name) for name in ("rf.R", "trees.tre", "rf_phangorn.txt"))
        with open(script, "w") as f:
            f.write(R_SCRIPT)
        out = subprocess.run(["Rscript", script, str(args.trees), str(args.taxa), newick, reference],
                             capture_output=True, text=True, check=True)
        phangorn = float(out.stdout.split()[-1])
        trees = open(newick).read().split()
        nexus = os.path.join(work, "bench.nex")
        with open(nexus, "w") as f:
            f.write("#NEXUS\nbegin taxa;\n  dimensions ntax=%d;\n  taxlabels %s;\nend;\nbegin trees;\n" %
                    (args.taxa, " ".join("t%d" % (i + 1) for i in range(args.taxa))))
            for i, tree in enumerate(trees):
                f.write("  utree r%d = %s\n" % (i + 1, tree))
            f.write("end;\nbegin vokr;\ntreeDist / showAll=no file=rf_vokr.txt;\nend;\n")
        start = time.monotonic()
        run = subprocess.run([args.vokr, "-n", nexus], cwd=work, capture_output=True, text=True, check=False)
        whole = time.monotonic() - start
        match = re.search(r"Time used for tree distance calculations = ([0-9.]+)", run.stdout)
        own = float(match.group(1)) if match else float("nan")
        rows = open(os.path.join(work, "rf_vokr.txt")).read().splitlines()[2:]
        mine = [v for row in rows for v in row.split("\t")[1:-1]]
        theirs = open(reference).read().split()
        pairs = args.trees * (args.trees - 1) // 2
        print(f"{args.trees} random trees on {args.taxa} taxa, {pairs} pairs")
        print(f"vokr treeDist:    {own:.3f} s for the distances, {whole:.3f} s whole run (reading the trees included)")
        print(f"phangorn RF.dist: {phangorn:.3f} s")
        print(f"speed-up on the distances: {phangorn / own if own > 0 else float('inf'):.1f}x")
        print(f"distances agree: {mine == theirs}")


if __name__ == "__main__":
    main()
