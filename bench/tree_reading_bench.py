#!/usr/bin/env python3
"""Times reading tree files (getTrees) beside R ape's read.tree and checks that the trees agree.

R ape makes --trees random 500-taxon trees of the data's taxa (rtree, fixed seeds) and writes
three files: raw Newick without lengths (as bench/pscores_bench.py reads them), raw Newick with
lengths, and a NEXUS TREES block with a Translate table and [&U] comments (write.nexus). ape's
read.tree (read.nexus for the third) is timed in R around the call alone. vokr is timed from
outside, as whole processes: the data and getTrees of the first tree alone, then of all trees;
reading is the difference (all trees but one), so loading the data falls out. Each run takes
the least CPU time (user + system) of --runs tries, which a busy machine disturbs less than the
wall clock. With --baseline, a second vokr binary (an older build) is timed the same way.

Every file is then written back by vokr (saveTrees, raw Newick, stored lengths) and ape checks
tree by tree that vokr read what ape read: the same topology (all.equal.phylo, unrooted trees
compared unrooted) and, with lengths, the same branch lengths. Not part of the test suite.

    bench/tree_reading_bench.py path/to/vokr [--baseline path/to/old/vokr] [--trees N] [--runs N]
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

R_MAKE = r"""
suppressMessages({library(ape); library(phangorn)})
d <- read.phyDat("%s", format = "nexus", type = "DNA")
make <- function(seed, br) {
  set.seed(seed)
  trees <- lapply(1:%d, function(i) rtree(length(d), tip.label = names(d), rooted = FALSE, br = br))
  class(trees) <- "multiPhylo"
  trees
}
write.tree(make(1, NULL), "plain.tre")
write.tree(make(2, runif), "lengths.tre")
write.nexus(make(3, runif), file = "nexus.tre", translate = TRUE)
timed <- function(label, expr) {
  t0 <- proc.time()[["elapsed"]]
  x <- expr
  cat(sprintf("%%s %%.3f\n", label, proc.time()[["elapsed"]] - t0))
}
timed("plain", read.tree("plain.tre"))
timed("lengths", read.tree("lengths.tre"))
timed("nexus", read.nexus("nexus.tre"))
"""

R_CHECK = r"""
suppressMessages(library(ape))
check <- function(ours, theirs, lengths) {
  a <- read.tree(ours)
  b <- if (grepl("nexus", theirs)) read.nexus(theirs) else read.tree(theirs)
  if (length(a) != length(b)) return(sprintf("%d trees read, %d written", length(b), length(a)))
  bad <- 0
  for (i in seq_along(a)) {
    x <- unroot(a[[i]]); y <- unroot(b[[i]])
    if (!lengths) { x$edge.length <- NULL; y$edge.length <- NULL }
    if (!isTRUE(all.equal(x, y, use.edge.length = lengths, use.tip.label = TRUE, tolerance = 1e-9))) bad <- bad + 1
  }
  sprintf("%d trees compared, %d differ", length(a), bad)
}
cat("plain:", check("plain.out", "plain.tre", FALSE), "\n")
cat("lengths:", check("lengths.out", "lengths.tre", TRUE), "\n")
cat("nexus:", check("nexus.out", "nexus.tre", TRUE), "\n")
"""


def cpu_seconds(vokr, commands, work):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run([vokr, "-n", commands], cwd=work, capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        print(proc.stdout[-3000:], proc.stderr[-3000:])
        raise SystemExit(f"vokr failed on {commands}")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def reading_seconds(vokr, data, work, tree_file, first_file, trees, runs, extra=""):
    head = f"execute '{data}';\nset maxtrees={trees} increase=no;\n"
    texts = {"first": head + f"gettrees file={first_file}{extra};\nquit;\n",
             "all": head + f"gettrees file={tree_file}{extra};\nquit;\n"}
    best = {}
    for name, text in texts.items():
        path = os.path.join(work, name + ".nex")
        with open(path, "w") as f:
            f.write(text)
        best[name] = min(cpu_seconds(vokr, path, work) for _ in range(runs))
    return max(best["all"] - best["first"], 1e-9)


def first_tree_file(work, name):
    """The file holding only the first tree of name, in the same format."""
    with open(os.path.join(work, name)) as f:
        lines = f.read().splitlines(keepends=True)
    if not lines[0].startswith("#NEXUS"):
        out = lines[:1]
    else:
        out, seen = [], False
        for line in lines:
            if line.strip().upper().startswith("TREE "):
                if seen:
                    continue
                seen = True
            out.append(line)
    first = "first_" + name
    with open(os.path.join(work, first), "w") as f:
        f.writelines(out)
    return first


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--baseline", help="an older vokr, timed the same way")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--trees", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()
    vokr, data = os.path.abspath(opts.vokr), os.path.abspath(opts.data)
    if not shutil.which("Rscript"):
        raise SystemExit("Rscript with ape and phangorn is needed to make the trees")
    work = tempfile.mkdtemp(prefix="vokr-reading-bench-")
    try:
        with open(os.path.join(work, "make.R"), "w") as f:
            f.write(R_MAKE % (data, opts.trees))
        out = subprocess.run(["Rscript", "make.R"], cwd=work, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(out.stderr)
        ape = {line.split()[0]: float(line.split()[1]) for line in out.stdout.splitlines() if line.strip()}
        files = {"plain": "plain.tre", "lengths": "lengths.tre", "nexus": "nexus.tre"}
        n = opts.trees
        print(f"{n} random trees of {os.path.basename(data)}; CPU seconds, least of {opts.runs} runs")
        print(f"{'file':10} {'vokr':>8} {'trees/s':>9} {'baseline':>9} {'trees/s':>9} {'ape':>8} {'ape/vokr':>9}")
        for kind, name in files.items():
            first = first_tree_file(work, name)
            ours = reading_seconds(vokr, data, work, name, first, n, opts.runs)
            row = f"{kind:10} {ours:8.3f} {(n - 1) / ours:9,.0f}"
            if opts.baseline:
                theirs = reading_seconds(os.path.abspath(opts.baseline), data, work, name, first, n, opts.runs)
                row += f" {theirs:9.3f} {(n - 1) / theirs:9,.0f}"
            else:
                row += f" {'':>9} {'':>9}"
            row += f" {ape[kind]:8.3f} {ape[kind] / ours:9.1f}"
            print(row)
        # What vokr read, written back for ape to compare.
        for kind, name in files.items():
            brlens = "no" if kind == "plain" else "user"
            text = (f"execute '{data}';\nset maxtrees={n} increase=no;\ngettrees file={name};\n"
                    f"savetrees file={kind}.out format=newick brlens={brlens} replace;\nquit;\n")
            with open(os.path.join(work, "save.nex"), "w") as f:
                f.write(text)
            cpu_seconds(vokr, os.path.join(work, "save.nex"), work)
        with open(os.path.join(work, "check.R"), "w") as f:
            f.write(R_CHECK)
        out = subprocess.run(["Rscript", "check.R"], cwd=work, capture_output=True, text=True)
        print(out.stdout.strip() or out.stderr.strip())
        return 0 if out.returncode == 0 and ", 0 differ" in out.stdout and out.stdout.count(", 0 differ") == 3 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
