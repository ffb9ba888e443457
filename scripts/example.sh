#!/usr/bin/env bash
# Installs what is needed, builds vokr, and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build --target vokr
cd examples && ../build/vokr -n example.nex
