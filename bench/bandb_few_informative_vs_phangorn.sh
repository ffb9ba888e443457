#!/bin/sh
# Branch-and-bound on the first taxa of the simulated 500-taxon alignment, whose first ten to
# twelve taxa share no parsimony-informative character: every tree is equally short, none is
# cut, and each complete tree is collapsed before it is stored. Side by side with R phangorn's
# bab() on the same taxa. vokr's time is its search alone ("CPU time" of the summary), the
# fastest of several runs (the machine may be shared); phangorn's the elapsed time of bab().
# Usage: bench/bandb_few_informative_vs_phangorn.sh [path/to/vokr] [taxa] [runs] [alignment]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
taxa=${2:-10}
runs=${3:-3}
source=${4:-/work/shared/data/bench/sim500x2000.nex}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first rows of the matrix, as a file of their own.
awk -v n="$taxa" '
  BEGIN { rows = 0 }
  /^[ \t]*MATRIX[ \t]*$/ || /^[ \t]*matrix[ \t]*$/ { inMatrix = 1; next }
  inMatrix && NF == 2 && rows < n { name[rows] = $1; seq[rows] = $2; rows++ }
  END {
    print "#NEXUS\nbegin data;\n  dimensions ntax=" rows " nchar=" length(seq[0]) ";"
    print "  format datatype=dna missing=? gap=-;\n  matrix"
    for (i = 0; i < rows; i++) print "  " name[i] " " seq[i]
    print "  ;\nend;"
  }' "$source" > "$work/data.nex"
printf 'execute data.nex;\nbandb;\n' > "$work/run.nex"
best=""
i=0
while [ "$i" -lt "$runs" ]; do
  (cd "$work" && "$vokr" -n run.nex > out.txt 2>&1) || true
  t=$(sed -n 's/.*CPU time = \([0-9.]*\) sec.*/\1/p' "$work/out.txt" | tail -1)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  i=$((i + 1))
done
grep "Score of best tree found\|Number of trees retained" "$work/out.txt" | tr -d '\b'
rSeconds=$(Rscript -e 'suppressMessages(library(phangorn))
args <- commandArgs(TRUE)
d <- read.phyDat(args[1], format = "nexus", type = "DNA")
times <- sapply(seq_len(as.integer(args[2])), function(i) {
  t0 <- proc.time()[["elapsed"]]; tr <- bab(d); t1 <- proc.time()[["elapsed"]]
  if (i == 1) message("phangorn bab: tree(s) of length ", paste(unique(parsimony(tr, d)), collapse = " "))
  t1 - t0 })
cat(min(times))' "$work/data.nex" "$runs" 2>&1 | grep -v codetools | tee "$work/r.txt" | tail -1)
grep "phangorn bab" "$work/r.txt"
echo "vokr bandb search: $best s; phangorn bab(): $rSeconds s (fastest of $runs); ratio $(echo "scale=3; $rSeconds / $best" | bc)"
