#!/bin/sh
# Neighbour-joining, BioNJ and UPGMA trees of vokr beside R ape's nj() and bionj(), phangorn's
# upgma() and PHYLIP neighbor, built from the same matrices (vokr's, written with saveDist), on
# published alignments, the bench sets and a user matrix, for the P, JC, K2P, F84 and LogDet
# distances. Prints, per set, measure and method, the Robinson-Foulds distance between the trees
# and the largest difference of the lengths of their common branches. With a folder argument it
# also writes the split tables of the peers' trees that the unit tests keep.
# Usage: bench/distance_tree_references.sh [path/to/vokr] [reference-folder]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
vokr=${1:-$here/build/vokr}
refs=${2:-}
case $vokr in /*) ;; *) vokr=$PWD/$vokr ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sets: name and the command that loads it.
sets=${SETS:-"example17 rana zakon primates14 sim100x1000 sim500x2000 sim1000x3000"}
load() {
  case $1 in
    example17) echo "toNexus format=RelPHYLIP fromFile=$here/tests/data/example17.phy toFile=example17.nex replace; execute example17.nex;" ;;
    rana) echo "execute $here/tests/data/rana.nex;" ;;
    zakon) echo "execute $here/tests/data/zakonEtAl2006.11tax.nex;" ;;
    primates14) echo "execute $here/tests/data/primates14.nex;" ;;
    sim*) echo "execute /work/shared/data/bench/$1.nex;" ;;
  esac
}

run_case() {  # set measure (measure "user": the set is a DISTANCES block)
  dir=$work/$1.$2
  mkdir -p "$dir"
  if [ "$2" = user ]; then setup="execute $here/tests/e2e/cases/distance_searches/primates7.nex;"
  else setup="$(load "$1") dset distance=$2;"; fi
  cat > "$dir/run.nex" <<EOF
$setup
saveDist format=RelPHYLIP triangle=both ndecimals=12 file=matrix.rphy replace;
nj showTree=no treeFile=nj.tre replace;
nj showTree=no BioNJ treeFile=bionj.tre replace;
upgma showTree=no treeFile=upgma.tre replace;
quit;
EOF
  (cd "$dir" && "$vokr" -n run.nex > out.txt 2>&1) || { echo "vokr failed on $1 $2"; tail "$dir/out.txt"; return; }
  Rscript "$here/bench/distance_tree_references.R" "$dir" "$1" "$2" "$refs" 2>&1 | grep -v "^Warning\|odd number\|replace.single" || true
}

for s in $sets; do
  for m in P JC K2P F84 LogDet; do run_case "$s" "$m"; done
done
run_case primates7 user
