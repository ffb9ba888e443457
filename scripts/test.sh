#!/usr/bin/env bash
# Installs what is needed, builds vokr with its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DVOKR_BUILD_TESTS=ON
cmake --build build
cd build && ctest --output-on-failure -j "$(nproc)"
