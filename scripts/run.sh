#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBT_BUILD_TESTS=OFF -DBT_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target beacon-telemetry beacon-decode
exec "$BUILD_DIR/bin/beacon-telemetry"
