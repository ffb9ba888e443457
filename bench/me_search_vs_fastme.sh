#!/bin/sh
# The minimum-evolution search on the 100 x 1,000 bench alignment (JC distances, objective=ME,
# negative lengths counted as 0) beside R ape's FastME (fastme.ols with NNI on the same JC
# distances):
#  - vokr "hsearch start=NJ swap=TBR" and "swap=NNI", each timed from outside as a whole run
#    (reading, distances, NJ tree, swapping), the fastest of a few runs, with the score found;
#  - fastme.ols(nni = TRUE), its time inside R (the mean of 20 calls; starting R and loading
#    ape take far longer than the search) and its tree scored by vokr under the same settings
#    ("dscores"), so that the scores compare as they are.
# Usage: bench/me_search_vs_fastme.sh [path/to/vokr] [runs]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
runs=${2:-3}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
data=/work/shared/data/bench/sim100x1000.nex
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

for swap in TBR NNI; do
  printf 'execute %s;\nset criterion=distance;\ndset distance=JC objective=ME;\nhsearch start=NJ swap=%s;\nquit;\n' \
    "$data" "$swap" > "search_$swap.nex"
done
cat > fastme.R <<EOF
suppressMessages(library(ape))
x <- as.DNAbin(read.nexus.data("$data"))
d <- dist.dna(x, model = "JC69")
runs <- 20
t0 <- proc.time()[["elapsed"]]
for (i in 1:runs) tr <- fastme.ols(d, nni = TRUE)
cat((proc.time()[["elapsed"]] - t0) / runs, "\n")
write.nexus(tr, file = "fastme.tre")
EOF
f=$(Rscript fastme.R)
printf 'execute %s;\nset criterion=distance;\ndset distance=JC objective=ME;\ngettrees file=fastme.tre;\ndscores;\nquit;\n' \
  "$data" > score_fastme.nex
fs=$("$vokr" -n score_fastme.nex | awk '/^ME-score/ {print $2}')

echo "sim100x1000, minimum evolution (JC), NJ start:"
for swap in TBR NNI; do
  t=$(fastest "$vokr" -n "search_$swap.nex")
  out=$("$vokr" -n "search_$swap.nex")
  score=$(echo "$out" | awk '/Score of best tree/ {print $NF}')
  tried=$(echo "$out" | awk '/rearrangements tried/ {print $NF}')
  echo "  vokr swap=$swap: $t s whole run, score $score, $tried rearrangements;" \
    "ratio to FastME's search $(echo "scale=1; $t / $f" | bc)"
done
echo "  ape fastme.ols(nni = TRUE): $f s per call inside R; its tree scores $fs under vokr's settings"
