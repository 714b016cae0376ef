#!/usr/bin/env bash
# Builds with the plain (non-SIMD) code paths instead of the SSE2 ones and runs the tests
# of the readers that have such paths (and the core beneath them) through ctest, so that
# the fallback stays compiled and gives the same results. Only those test programs are
# built: the rest has no SIMD path and is tested by the other builds.
#   scripts/plain-tests.sh [extra cmake arguments...]
# BUILD_DIR (default build-plain) picks the build folder, JOBS (default 2) the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-plain}
JOBS=${JOBS:-2}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBT_SIMD=OFF -DBT_BUILD_UI=OFF \
  -DBT_BUILD_BENCH=OFF "$@"
targets=(core_tests input_tests)
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${targets[@]}"
# Test programs not built here register a placeholder that would fail, and the orbit
# comparisons (scripts over programs of their own) are not built here either.
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 --parallel "$JOBS" \
  -E '_NOT_BUILT$|^orbit_(verification|vs_skyfield)$'
