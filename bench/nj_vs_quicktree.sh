#!/bin/sh
# Neighbour joining from an alignment and from a matrix, vokr beside quicktree and R ape, each
# timed from outside as a whole run (reading, distances, tree), the fastest of a few runs:
#  1. the 1,000 x 3,000 bench alignment: vokr "dset distance=JC; nj;", quicktree on the
#     alignment in Stockholm form (its own distances), ape dist.dna(model = "JC69") + nj();
#     the trees of vokr and ape are compared (Robinson-Foulds): the JC distances of this
#     alignment take a few hundred values and tie a lot, so they are compared again on vokr's
#     matrix with a small noise added (uniform below 1e-6, set.seed(3)), where nothing ties;
#  2. a 4,000-taxon matrix (a coalescent tree's path lengths with noise, drawn in R with
#     set.seed(1)): vokr from a DISTANCES block, quicktree -in m, ape nj().
# Usage: bench/nj_vs_quicktree.sh [path/to/vokr] [runs]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
runs=${2:-3}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
data=/work/shared/data/bench/sim1000x3000.nex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The fastest wall time of the command over the runs.
fastest() {
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    s=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

Rscript -e 'suppressMessages(library(ape))
args <- commandArgs(TRUE)
x <- read.nexus.data(args[1])
# Stockholm alignment for quicktree.
lines <- c("# STOCKHOLM 1.0", sprintf("%-12s %s", names(x), sapply(x, function(s) toupper(paste(s, collapse = "")))), "//")
writeLines(lines, "aln.sto")
set.seed(1)
n <- 4000
tr <- rcoal(n)
d <- cophenetic(tr)
d <- d * exp(matrix(rnorm(n * n, 0, 0.05), n))
d <- (d + t(d)) / 2
diag(d) <- 0
labels <- sprintf("t%04d", 1:n)
rows <- sprintf("%-10s %s", labels, apply(d, 1, function(r) paste(sprintf("%.6f", r), collapse = " ")))
writeLines(c(as.character(n), rows), "matrix4000.phy")
nexus <- c("#NEXUS", "begin taxa;", sprintf("dimensions ntax=%d;", n), "taxlabels", labels, ";", "end;",
           "begin distances;", "format triangle=both;", "matrix", rows, ";", "end;")
writeLines(nexus, "matrix4000.nex")' "$data"

printf 'execute %s;\ndset distance=JC;\nnj showTree=no treeFile=vokr_nj.tre replace;\nquit;\n' "$data" > run1.nex
printf 'execute %s;\ndset distance=JC;\nsaveDist format=RelPHYLIP triangle=both ndecimals=12 file=jc.phy replace;\nquit;\n' "$data" > save.nex
printf 'execute matrix4000.nex;\nnj showTree=no;\nquit;\n' > run2.nex
cat > ape1.R <<EOF
suppressMessages(library(ape))
x <- as.DNAbin(read.nexus.data("$data"))
write.tree(nj(dist.dna(x, model = "JC69")), "ape_nj.tre")
EOF
cat > ape2.R <<'EOF'
suppressMessages(library(ape))
lines <- readLines("matrix4000.phy")[-1]
rows <- strsplit(lines, " +")
m <- t(sapply(rows, function(r) as.numeric(r[-1])))
rownames(m) <- colnames(m) <- sapply(rows, `[`, 1)
t0 <- proc.time()[["elapsed"]]
invisible(nj(as.dist(m)))
cat(proc.time()[["elapsed"]] - t0, "\n")
EOF

v1=$(fastest "$vokr" -n run1.nex)
q1=$(fastest quicktree -in a -out t aln.sto)
a1=$(fastest Rscript ape1.R)
echo "sim1000x3000 alignment to NJ tree (whole runs):"
echo "  vokr $v1 s; quicktree $q1 s (ratio vokr/quicktree $(echo "scale=2; $v1 / $q1" | bc)); ape $a1 s"
Rscript -e 'suppressMessages({library(ape); library(phangorn)})
mine <- read.nexus("vokr_nj.tre"); theirs <- read.tree("ape_nj.tre")
cat("  Robinson-Foulds distance vokr vs ape:", RF.dist(unroot(mine), unroot(theirs)), "(ties)\n")'
"$vokr" -n save.nex > /dev/null 2>&1
Rscript -e 'suppressMessages(library(ape))
lines <- readLines("jc.phy"); n <- as.integer(lines[1])
rows <- strsplit(trimws(lines[2:(n + 1)]), " +"); m <- t(sapply(rows, function(r) as.numeric(r[-1])))
labels <- sapply(rows, `[`, 1)
set.seed(3); e <- matrix(runif(n * n, 0, 1e-6), n); e <- (e + t(e)) / 2; diag(e) <- 0; m <- m + e
rownames(m) <- colnames(m) <- labels
write.tree(nj(as.dist(m)), "ape_jitter.tre")
rr <- sprintf("%-10s %s", labels, apply(m, 1, function(r) paste(sprintf("%.12f", r), collapse = " ")))
writeLines(c("#NEXUS", "begin taxa;", sprintf("dimensions ntax=%d;", n), "taxlabels", labels, ";", "end;",
             "begin distances;", "format triangle=both;", "matrix", rr, ";", "end;"), "jitter.nex")'
printf 'execute jitter.nex;\nnj showTree=no treeFile=vokr_jitter.tre replace;\nquit;\n' > jitter.nex.run
"$vokr" -n jitter.nex.run > /dev/null 2>&1
Rscript -e 'suppressMessages({library(ape); library(phangorn)})
mine <- read.nexus("vokr_jitter.tre"); theirs <- read.tree("ape_jitter.tre")
cat("  without ties (the matrix with noise): Robinson-Foulds distance", RF.dist(unroot(mine), unroot(theirs)), "\n")'

v2=$(fastest "$vokr" -n run2.nex)
q2=$(fastest quicktree -in m -out t matrix4000.phy)
a2=$(Rscript ape2.R)
echo "4,000-taxon matrix to NJ tree:"
echo "  vokr $v2 s (whole run, reading included); quicktree $q2 s (ratio vokr/quicktree $(echo "scale=2; $v2 / $q2" | bc)); ape nj() $a2 s (tree alone)"
