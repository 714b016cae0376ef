#!/usr/bin/env bash
# Builds the tests that run work on more than one thread with ThreadSanitizer and runs
# them through ctest: the window's loading, cancel, live and telemetry-server tests, the
# input's live tests, and the telemetry servers' queue, sender and sink. Any data race or
# lock-order finding fails the run.
#   scripts/tsan-tests.sh [extra cmake arguments...]
# BUILD_DIR (default build-tsan) picks the build folder, JOBS (default 2) the parallelism.
# Without Qt 6 and QCustomPlot only the input's live tests are built and run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-2}

ui=$(./scripts/window-available.sh)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBT_TSAN=ON \
  -DBT_BUILD_BENCH=OFF -DBT_BUILD_UI="$ui" "$@"
# Only the two test programs the chosen tests live in: the rest would double the build.
targets=(input_tests sids_tests)
if [ "$ui" = ON ]; then targets+=(ui_tests); fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# Qt is not built with ThreadSanitizer; every line of this file names a report from inside
# Qt or glib and says why it is not ours.
suppressions="$PWD/scripts/tsan-suppressions.txt"
if [ -f "$suppressions" ]; then
  export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$suppressions:print_suppressions=1"
fi
# The window's tests need a display; without one Qt draws off screen.
if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}; fi

# Test names as gtest_discover_tests gives them: Suite.Test, Prefix/Suite.Test/Param.
window='LoadingTest|Loading/[A-Za-z]+|LongLoadTest|LiveTest|LiveRetryTest|LiveDefaultsTest|SidsWindowTest'
input='LiveReceptionTime|LiveFraming|LiveRecording'
# The sender's threads, the forwarder's writer and the sink, in process (SidsDecode runs
# beacon-decode as a process of its own and is left to the plain build).
sids='SidsSending'
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 --parallel "$JOBS" \
  -R "^($window|$input|$sids)\\."
