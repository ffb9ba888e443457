#!/usr/bin/env bash
# Installs every Debian package that vokr's build and tests need, and any further packages
# named as arguments (bench/setup_peers.sh names the benchmarks' peers). Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail

packages=(
  g++ gfortran cmake ninja-build ccache make pkg-config lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  liblapack-dev libblas-dev liblbfgsb-dev minpack-dev
  libtecla-dev libcurl4-openssl-dev libpython3-dev python3
  tmux
  raxml garli fasttree
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
