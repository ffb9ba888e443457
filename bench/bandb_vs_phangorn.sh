#!/bin/sh
# Branch-and-bound on 12 taxa of phangorn's Laurasiatherian alignment, side by side with R
# phangorn's bab() on the same data. Each side runs several times and the fastest run counts
# (the machine may be shared); vokr's time is its search alone ("CPU time" of the summary),
# phangorn's the elapsed time of bab(). Usage: bench/bandb_vs_phangorn.sh [path/to/vokr] [runs]
# [data file, by default that alignment]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
runs=${2:-3}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
data=${3:-$here/tests/data/laurasiatherian12.nex}
case $data in /*) ;; *) data=$PWD/$data ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'execute %s;\nbandb;\n' "$data" > "$work/run.nex"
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
  if (i == 1) message("phangorn bab: ", length(tr), " tree(s) of length ", paste(unique(parsimony(tr, d)), collapse = " "))
  t1 - t0 })
cat(min(times))' "$data" "$runs" 2>&1 | grep -v codetools | tee "$work/r.txt" | tail -1)
grep "phangorn bab" "$work/r.txt"
echo "vokr bandb search: $best s; phangorn bab(): $rSeconds s (fastest of $runs); ratio $(echo "scale=3; $rSeconds / $best" | bc)"
