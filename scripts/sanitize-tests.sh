#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite through ctest; any finding, leaks included, fails the run.
#   scripts/sanitize-tests.sh [extra cmake arguments...]
# BUILD_DIR (default build-asan) picks the build folder, JOBS (default 2) the parallelism.
# The window and its tests are built when Qt 6 and QCustomPlot are installed; pass
# -DBT_BUILD_UI=OFF to leave them out.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-2}

ui=$(./scripts/window-available.sh)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBT_SANITIZE=ON \
  -DBT_BUILD_BENCH=OFF -DBT_BUILD_UI="$ui" "$@"
cmake --build "$BUILD_DIR" --parallel "$JOBS"

asan=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export ASAN_OPTIONS="$asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Every line of this file names one leak outside our code and says why it is tolerated.
suppressions="$PWD/scripts/lsan-suppressions.txt"
if [ -f "$suppressions" ]; then
  export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=1${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
# The window's tests need a display; without one Qt draws off screen.
if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}; fi

ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 --parallel "$JOBS"
