#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  postgresql-15 libpq-dev  # the archive: libpq to build, the server its tests start
  qt6-base-dev libqt6svg6-dev libgl-dev libqcustomplot-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  libcurl4-openssl-dev  # posting frames to telemetry servers
  libsqlite3-dev  # the telemetry servers' queue
  clang libclang-rt-14-dev
  xvfb xauth
  fonts-liberation fonts-dejavu-core
  dpkg-dev file desktop-file-utils appstream lintian shared-mime-info
  python3  # scripts/kiss-server.py, which a test of the live command line plays
  python3-sgp4  # the orbit propagator's verification set (SGP4-VER.TLE, tcppver.out) the tests read
  python3-skyfield python3-astropy  # oracles of the pass, look-angle and shadow tests
  dbus-daemon  # the session bus the window's notification tests start for themselves
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# node and npm for bench_orbit, which times satellite.js (installed by npm into the build
# folder) beside the orbit model. A node from elsewhere (with its own npm) is kept.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
