#!/bin/sh
# autoModel over its default candidates (the j7 set with and without invariable sites and
# gamma rates: 56 models) on the simulated 100 taxa x 1000 sites and their true tree, side by
# side with IQ-TREE's ModelFinder on the same candidates and tree (-m TESTONLY -mset ... -te,
# empirical frequencies in both). Both are timed from outside, whole processes, the runs of the
# two interleaved and the median of each counting (the machine may be shared); prints both
# medians, their ratio and the load average.
# Usage: bench/automodel_vs_modelfinder.sh [path/to/vokr] [runs] [data folder]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
runs=${2:-1}
data=${3:-/work/shared/data/bench}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
command -v iqtree2 > /dev/null || { echo "iqtree2 (Debian package iqtree) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data/sim100x1000.nex" "$data/sim100x1000.true.tre" "$work/"
cat > "$work/run.nex" << 'EOF'
#nexus
begin vokr;
execute sim100x1000.nex;
gettrees file=sim100x1000.true.tre;
autoModel stateFreq=empirical lset=no;
quit;
end;
EOF
seconds() { # command... : elapsed seconds of the command
  s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc
}
median() { # values... : their median
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
cd "$work"
# IQ-TREE reads the matrix as PHYLIP (its NEXUS reader stops at INTERLEAVE=NO).
awk 'toupper($1) == "MATRIX" { f = 1; next } f && /;/ { exit } f && NF == 2 { print $1, $2 }' sim100x1000.nex > rows
printf '%d %d\n' "$(wc -l < rows)" "$(head -1 rows | awk '{ print length($2) }')" | cat - rows > sim100x1000.phy
vs=""; ms=""; i=0
while [ "$i" -lt "$runs" ]; do
  vs="$vs $(seconds "$vokr" -n run.nex)"
  ms="$ms $(seconds iqtree2 -s sim100x1000.phy -te sim100x1000.true.tre -m TESTONLY \
      -mset JC,F81,K2P,HKY,TNe,TN,K3P,K3Pu,TIMe,TIM,TVMe,TVM,SYM,GTR -keep-ident -nt 1 -redo -pre mf)"
  i=$((i + 1))
done
v=$(median $vs); m=$(median $ms)
printf 'vokr autoModel: %.1f s (runs:%s)\nIQ-TREE ModelFinder: %.1f s (runs:%s)\nratio: %.2f\nload: %s\n' \
  "$v" "$vs" "$m" "$ms" "$(echo "$v / $m" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
