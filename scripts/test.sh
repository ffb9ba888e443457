#!/usr/bin/env bash
# Installs what is needed, builds vokr with its tests, and runs every test; then builds the
# same sources under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize) and runs
# each unit binary whole and every end-to-end case once more there. VOKR_SANITIZE=0 skips
# the second build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DVOKR_BUILD_TESTS=ON
cmake --build build
(cd build && ctest --output-on-failure -j "$(nproc)")
if [ "${VOKR_SANITIZE:-1}" != 0 ]; then
  cmake -S . -B build-sanitize -G Ninja -DVOKR_BUILD_TESTS=ON -DVOKR_SANITIZE=ON
  cmake --build build-sanitize
  (cd build-sanitize && ctest --output-on-failure -j "$(nproc)")
fi
