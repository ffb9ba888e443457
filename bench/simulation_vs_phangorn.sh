#!/bin/sh
# Simulating a million sites down a 100-taxon tree under JC: vokr's DNASIM block (one
# replicate, data simulated and installed as the data set) against phangorn's simSeq, timed
# from outside, side by side, with the ratio. Usage: bench/simulation_vs_phangorn.sh [vokr]
set -e
VOKR=$(realpath "${1:-build/vokr}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
Rscript -e 'suppressMessages(library(phangorn)); set.seed(7); t <- rtree(100, rooted=TRUE, br=function(n) runif(n, 0.01, 0.1)); write.tree(t, "tree.tre")' >/dev/null
TREE=$(cat tree.tre)
TAXA=$(echo "$TREE" | tr '(),;' '\n\n\n\n' | sed 's/:.*//' | grep -v '^$' | sort -u | tr '\n' ' ')
cat > sim.nex <<NEX
#nexus
begin taxa; dimensions ntax=100; taxlabels $TAXA; end;
begin trees; tree t = [&R] $TREE end;
begin dnasim;
  simData nchar=1000000;
  trueTree source=memory treeNum=1;
  lset nst=1 basefreq=equal rates=equal;
  beginSim nreps=1 seed=1 monitor=no showModel=no;
  endSim;
end;
quit;
NEX
cat > sim.R <<'R'
suppressMessages(library(phangorn))
t <- read.tree("tree.tre")
set.seed(1)
x <- simSeq(t, l = 1e6)
R
now() { date +%s.%N; }
start=$(now); "$VOKR" -n sim.nex >/dev/null; mid=$(now)
Rscript sim.R; end=$(now)
echo "$start $mid $end" | awk '{v = $2 - $1; p = $3 - $2; printf "vokr %.2f s, phangorn simSeq %.2f s, ratio vokr/phangorn %.2f\n", v, p, v / p}'
