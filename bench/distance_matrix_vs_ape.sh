#!/bin/sh
# Pairwise distances of the 500 x 2,000 bench alignment, vokr beside R ape's dist.dna(), for JC,
# K2P and F84. vokr's time for one matrix is the difference between a run that reads the data and
# builds eleven neighbour-joining trees (each computing the matrix afresh) and one that builds
# one, divided by ten: the matrix, the tree (some 8 ms) and the command; ape's is dist.dna()
# itself. The fastest of a few runs counts. The matrices are compared too (largest difference;
# ape's F84 takes its base frequencies from all taxa, vokr's from each pair).
# Usage: bench/distance_matrix_vs_ape.sh [path/to/vokr] [runs]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
runs=${2:-3}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
data=/work/shared/data/bench/sim500x2000.nex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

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

for pair in JC:JC69 K2P:K80 F84:F84; do
  measure=${pair%%:*}
  model=${pair#*:}
  printf 'execute %s;\ndset distance=%s;\nnj showTree=no;\nquit;\n' "$data" "$measure" > one.nex
  { printf 'execute %s;\ndset distance=%s;\n' "$data" "$measure"
    for k in 1 2 3 4 5 6 7 8 9 10 11; do printf 'nj showTree=no;\n'; done
    printf 'quit;\n'; } > eleven.nex
  printf 'execute %s;\ndset distance=%s;\nsaveDist format=RelPHYLIP triangle=both ndecimals=10 file=m.phy replace;\nquit;\n' \
    "$data" "$measure" > save.nex
  base=$(fastest "$vokr" -n one.nex)
  whole=$(fastest "$vokr" -n eleven.nex)
  "$vokr" -n save.nex > /dev/null 2>&1
  mine=$(echo "scale=4; ($whole - $base) / 10" | bc)
  ape=$(Rscript -e 'suppressMessages(library(ape))
args <- commandArgs(TRUE)
x <- as.DNAbin(read.nexus.data(args[1]))
times <- sapply(1:as.integer(args[3]), function(i) system.time(d <<- dist.dna(x, model = args[2]))[["elapsed"]])
lines <- readLines("m.phy"); n <- as.integer(lines[1])
rows <- strsplit(trimws(lines[2:(n + 1)]), " +")
m <- t(sapply(rows, function(r) as.numeric(r[-1]))); dimnames(m) <- list(sapply(rows, `[`, 1), sapply(rows, `[`, 1))
a <- as.matrix(d)[rownames(m), rownames(m)]
cat(min(times), max(abs(a - m)), "\n")' "$data" "$model" "$runs")
  apeTime=${ape%% *}
  difference=${ape#* }
  echo "$measure: vokr $mine s per matrix and tree; ape dist.dna $apeTime s; ratio vokr/ape $(echo "scale=3; $mine / $apeTime" | bc); largest difference $difference"
done
