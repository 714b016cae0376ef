#!/usr/bin/env bash
# Builds the Debian package of both programs (Release, without tests and benchmarks) and
# prints its path.
#   scripts/package.sh        BUILD_DIR (default build-package) picks the build folder.
# The compiler and linker flags are Debian's own (dpkg-buildflags): hardened as the
# archive's packages are, all hardening options on.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
BUILD_DIR=${BUILD_DIR:-build-package}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DBT_BUILD_TESTS=OFF -DBT_BUILD_BENCH=OFF >&2
cmake --build "$BUILD_DIR" -j2 >&2
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >&2)
ls "$PWD/$BUILD_DIR"/*.deb
