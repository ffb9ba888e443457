#!/usr/bin/env bash
# Installs what is needed, builds vokr with its tests, and runs every test; then builds the
# same sources under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize) and runs
# each unit binary whole and the end-to-end cases (but for a few slow ones) once more there.
# VOKR_SANITIZE=0 skips the second build. Both builds are tuned for the test run (unity batches, precompiled
# GoogleTest headers for the tests and standard headers for the libraries; in the first no
# debug info and the tests' own code at -O1, in the second the tests' own code at -O0); each
# phase prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

config=(-G Ninja -DVOKR_BUILD_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DVOKR_TEST_PCH=ON -DVOKR_LIBRARY_PCH=ON)
# Each phase's wall time, and the processor time its commands used (on a machine shared
# with other work the wall time says less). `times` runs in this shell, where it counts the
# commands this shell has waited for.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
processor_seconds() {
  times > "$times_file"
  cpu=$(tail -n 1 "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] } printf "%d", t }')
}
processor_seconds
phase_start=$SECONDS
phase_cpu=$cpu
phase() {
  processor_seconds
  echo "== $1: $((SECONDS - phase_start)) s, processor time $((cpu - phase_cpu)) s"
  phase_start=$SECONDS
  phase_cpu=$cpu
}

# The example's plain configuration (no unity batches, scripts/example.sh) must configure too.
example_dir=$(mktemp -d)
cmake -S . -B "$example_dir" -G Ninja > /dev/null
rm -rf "$example_dir"

# The sanitizer build runs each unit binary whole and shuffled; the first build then runs the
# tests one by one only.
whole=ON
[ "${VOKR_SANITIZE:-1}" != 0 ] && whole=OFF
cmake -S . -B build "${config[@]}" -DVOKR_DEBUG_INFO=-g0 -DVOKR_TEST_CODE_OPTIONS=-O1 -DVOKR_WHOLE_BINARY_TESTS=$whole
cmake --build build
phase build
(cd build && ctest --output-on-failure -j "$(nproc)")
phase test
if [ "${VOKR_SANITIZE:-1}" != 0 ]; then
  # Under the sanitizers the tests' own code compiles at -O0 in a little over half the time
  # -O1 takes; the unit binaries run about a fifth longer, far less than the build saves (their
  # heavy work is in the libraries, which stay at -O1).
  cmake -S . -B build-sanitize "${config[@]}" -DVOKR_SANITIZE=ON -DVOKR_TEST_CODE_OPTIONS=-O0
  cmake --build build-sanitize
  phase "sanitizer build"
  (cd build-sanitize && ctest --output-on-failure -j "$(nproc)")
  phase "sanitizer test"
fi
