#!/bin/sh
# The minimum-evolution search on the 100 x 1,000 bench alignment (JC distances, objective=ME,
# negative lengths counted as 0) beside R ape's FastME (fastme.ols with NNI on the same JC
# distances):
#  - vokr "hsearch start=NJ swap=TBR", "swap=NNI" and "swap=none", each timed from outside as a
#    whole run (reading, distances, NJ tree, swapping), wall time and processor time (user +
#    system, which a loaded machine inflates less); the runs interleaved round by round, the
#    median of each; the score found and the rearrangements tried;
#  - the swapping alone: the median of (swap=TBR or NNI run - swap=none run) over the rounds;
#  - fastme.ols(nni = TRUE), its times inside R (the mean of 20 calls per round, the median of
#    the rounds; starting R and loading ape take far longer than the search) and its tree
#    scored by vokr under the same settings ("dscores"), so that the scores compare as they are.
# Usage: bench/me_search_vs_fastme.sh [path/to/vokr] [rounds]
# Other data, settings and search options through the environment, e.g. least squares with
# negative lengths counted as 0 on 500 taxa, swapping cut short:
#   DATA=/work/shared/data/bench/sim500x2000.nex DSET="distance=JC negBrLen=setZero" \
#     SEARCH="rearrLimit=30000" bench/me_search_vs_fastme.sh build/vokr 3
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
rounds=${2:-5}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
data=${DATA:-/work/shared/data/bench/sim100x1000.nex}
dset=${DSET:-distance=JC objective=ME}
search=${SEARCH:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The wall time and the processor time (user + system) of one run of the command (bash's
# clock, to the millisecond).
timed() {
  bash -c 'TIMEFORMAT="%3R %3U %3S"; time "$@" > /dev/null 2>&1' timed "$@" 2>&1 | awk '{ print $1, $2 + $3 }'
}
# The median of the numbers in column (default 1) of a file.
median() {
  awk -v c="${2:-1}" '{ print $c }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for swap in TBR NNI none; do
  printf 'execute %s;\nset criterion=distance;\ndset %s;\nhsearch start=NJ swap=%s %s;\nquit;\n' \
    "$data" "$dset" "$swap" "$search" > "search_$swap.nex"
done
cat > fastme.R <<EOF
suppressMessages(library(ape))
x <- as.DNAbin(read.nexus.data("$data"))
d <- dist.dna(x, model = "JC69")
runs <- 20
t0 <- proc.time()
for (i in 1:runs) tr <- fastme.ols(d, nni = TRUE)
t <- proc.time() - t0
cat(t[["elapsed"]] / runs, (t[["user.self"]] + t[["sys.self"]]) / runs, "\n")
write.nexus(tr, file = "fastme.tre")
EOF

: > t_fastme
for swap in TBR NNI none; do : > "t_$swap"; done
i=0
while [ "$i" -lt "$rounds" ]; do
  for swap in TBR NNI none; do timed "$vokr" -n "search_$swap.nex" >> "t_$swap"; done
  Rscript fastme.R >> t_fastme
  i=$((i + 1))
done
# Per round: the swapping alone.
for swap in TBR NNI; do
  paste "t_$swap" t_none | awk '{ print $1 - $3, $2 - $4 }' > "s_$swap"
done
f=$(median t_fastme)
fc=$(median t_fastme 2)
printf 'execute %s;\nset criterion=distance;\ndset %s;\ngettrees file=fastme.tre;\ndscores;\nquit;\n' \
  "$data" "$dset" > score_fastme.nex
fs=$("$vokr" -n score_fastme.nex | awk '/^(ME-score|SS) / {print $2}')

ratio() { echo "scale=1; $1 / $2" | bc; }
echo "$(basename "$data" .nex), dset $dset, hsearch $search, NJ start; medians of $rounds interleaved rounds;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg); wall time, processor time in brackets:"
for swap in TBR NNI; do
  out=$("$vokr" -n "search_$swap.nex")
  score=$(echo "$out" | awk '/Score of best tree/ {print $NF}')
  tried=$(echo "$out" | awk '/rearrangements tried/ {print $NF}')
  t=$(median "t_$swap"); tc=$(median "t_$swap" 2)
  s=$(median "s_$swap"); sc=$(median "s_$swap" 2)
  echo "  vokr swap=$swap: score $score, $tried rearrangements;"
  echo "    whole run $t s ($tc s), ratio to FastME $(ratio "$t" "$f") ($(ratio "$tc" "$fc"));"
  echo "    swapping alone $s s ($sc s), ratio $(ratio "$s" "$f") ($(ratio "$sc" "$fc"))"
done
echo "  vokr swap=none (reading, distances, NJ tree): whole run $(median t_none) s ($(median t_none 2) s)"
echo "  ape fastme.ols(nni = TRUE): $f s ($fc s) per call inside R; its tree scores $fs under vokr's settings"
