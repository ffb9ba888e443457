#!/bin/sh
# Constrained heuristic searches timed from outside: SPR under two monophyly groups that the
# unconstrained optimum lacks, TBR under a convexity partition, SPR under a backbone, on the
# 500-taxon simulated alignment. Each run's search time is its "CPU time"; the fastest of
# several runs counts (the machine may be shared). Given a second vokr, it runs the same
# searches with it and both must report the same scores and trees retained.
# Usage: bench/constrained_hsearch_bench.sh [path/to/vokr] [path/to/other/vokr] [runs]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
data=${VOKR_BENCH_DATA:-$here/../../shared/data/bench/sim500x2000.nex}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g1=$(seq -s, 1 40)
g2=$(seq -s, 100 130)
p1=$(seq -s' ' 1 40)
p2=$(seq -s' ' 100 130)
p3=$(seq -s' ' 300 320)
b1=$(seq -s, 1 15)
b2=$(seq -s, 16 30)
cat > "$work/run.nex" <<EOF
execute '$data';
set maxtrees=100 increase=no;
begin sets; taxpartition tp = one: $p1, two: $p2, three: $p3; end;
constraints mono = (($g1),($g2),200);
constraints cv (convexity) = tp;
constraints bb (backbone) = (($b1),($b2));
hsearch dStatus=none status=no swap=spr enforce noconverse constraints=mono addSeq=asis;
hsearch dStatus=none status=no swap=tbr enforce noconverse constraints=cv addSeq=asis;
hsearch dStatus=none status=no swap=spr enforce noconverse constraints=bb addSeq=asis;
quit;
EOF
for vokr in "${1:-$here/build/vokr}" ${2:+"$2"}; do
  case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    (cd "$work" && "$vokr" -n run.nex > out.txt 2>&1) || true
    t=$(sed -n 's/.*CPU time = \([0-9.]*\) sec.*/\1/p' "$work/out.txt" | paste -sd+ | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$vokr: $best s (three searches)"
  grep "Score of best tree(s) found\|Number of trees retained" "$work/out.txt" | tr -d '\b'
done
