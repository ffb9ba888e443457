#!/usr/bin/env bash
# Installs the Debian packages of the programs the benchmarks in this folder time beside
# vokr, and those some of them check against. Not needed to build or test vokr.
set -euo pipefail
exec bash "$(dirname "$0")/../scripts/setup.sh" \
  iqtree phylip quicktree paml tree-puzzle \
  r-base-core r-cran-ape r-cran-phangorn python3-dendropy \
  hyperfine linux-perf valgrind
