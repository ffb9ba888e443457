#!/usr/bin/env bash
# Installs what is needed, builds vokr with its tests, and runs every test; then builds the
# same sources under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize) and runs
# each unit binary whole and every end-to-end case once more there. VOKR_SANITIZE=0 skips
# the second build. Both builds are tuned for the test run (unity batches, no debug info in
# the first, precompiled GoogleTest headers); each phase prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

config=(-G Ninja -DVOKR_BUILD_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DVOKR_TEST_PCH=ON)
phase_start=$SECONDS
phase() {
  echo "== $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

cmake -S . -B build "${config[@]}" -DVOKR_DEBUG_INFO=-g0
cmake --build build
phase build
(cd build && ctest --output-on-failure -j "$(nproc)")
phase test
if [ "${VOKR_SANITIZE:-1}" != 0 ]; then
  cmake -S . -B build-sanitize "${config[@]}" -DVOKR_SANITIZE=ON
  cmake --build build-sanitize
  phase "sanitizer build"
  (cd build-sanitize && ctest --output-on-failure -j "$(nproc)")
  phase "sanitizer test"
fi
