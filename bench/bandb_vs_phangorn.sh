#!/bin/sh
# Branch-and-bound on 12 taxa of phangorn's Laurasiatherian alignment, side by side with R
# phangorn's bab() on the same data. Usage: bench/bandb_vs_phangorn.sh [path/to/vokr]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
data=$here/tests/data/laurasiatherian12.nex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'execute %s;\nbandb;\n' "$data" > "$work/run.nex"
start=$(date +%s.%N)
(cd "$work" && "$vokr" -n run.nex > out.txt 2>&1) || true
end=$(date +%s.%N)
vokrSeconds=$(echo "$end - $start" | bc)
grep "Score of best tree found\|Number of trees retained\|Time used" "$work/out.txt" | tr -d '\b'
rSeconds=$(Rscript -e 'suppressMessages(library(phangorn))
d <- read.phyDat(commandArgs(TRUE)[1], format = "nexus", type = "DNA")
t0 <- proc.time()[["elapsed"]]; tr <- bab(d); t1 <- proc.time()[["elapsed"]]
message("phangorn bab: ", length(tr), " tree(s) of length ", paste(unique(parsimony(tr, d)), collapse = " "))
cat(t1 - t0)' "$data" 2>&1 | grep -v codetools | tee "$work/r.txt" | tail -1)
grep "phangorn bab" "$work/r.txt"
echo "vokr bandb (whole run): $vokrSeconds s; phangorn bab(): $rSeconds s; ratio $(echo "scale=1; $rSeconds / $vokrSeconds" | bc)"
