#!/bin/sh
# Instructions executed by branch-and-bound (valgrind's cachegrind, whole run) on 12 taxa of
# Laurasiatherian and the first 18 taxa of rana, for one vokr or for two side by side (before
# and after a change, with the change in percent). Counts, unlike times, do not depend on the
# machine's load. Usage: bench/bandb_cachegrind.sh [vokr] [other vokr]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
first=$(absolute "${1:-$here/build/vokr}")
second=${2:+$(absolute "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'execute %s;\nbandb;\n' "$here/tests/data/laurasiatherian12.nex" > "$work/laurasiatherian12.nex"
printf 'execute %s;\ndelete 19-64;\nbandb;\n' "$here/tests/data/rana.nex" > "$work/rana18.nex"
count() {
  (cd "$work" && valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=cg.out "$1" -n "$2" > out.txt 2>&1) || true
  sed -n 's/^summary: //p' "$work/cg.out"
}
for run in laurasiatherian12 rana18; do
  a=$(count "$first" $run.nex)
  score=$(sed -n 's/.*Score of best tree found = //p' "$work/out.txt")
  if [ -n "$second" ]; then
    b=$(count "$second" $run.nex)
    echo "$run (best $score): $a -> $b instructions ($(echo "scale=2; ($b - $a) * 100 / $a" | bc)%)"
  else
    echo "$run (best $score): $a instructions"
  fi
done
