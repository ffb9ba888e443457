#!/bin/sh
# Branch-and-bound on the first taxa of the simulated 500-taxon alignment, whose first ten to
# twelve taxa share no parsimony-informative character: every tree is equally short, none is
# cut, and each complete tree is collapsed before it is stored. Run beside R phangorn's bab()
# on the same taxa by bandb_vs_phangorn.sh.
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
"$here/bench/bandb_vs_phangorn.sh" "$vokr" "$runs" "$work/data.nex"
