#!/usr/bin/env bash
# Installs what is missing, builds the Release programs and runs every benchmark program
# (bin/bench_*), then prints one table of their figures: value, the limit measured in the
# same run, the target, the ratio of value to limit, and OK or MISSED.
#
#   scripts/bench.sh [CMAKE_OPTION]...     e.g. scripts/bench.sh -DBT_BUILD_UI=OFF
#
# BUILD_DIR (default build-release) is the build folder, BENCH_ARGS is passed to every
# benchmark program (e.g. BENCH_ARGS=--benchmark_min_time=2). Each program prints its
# own rows as "row<TAB>figure<TAB>value<TAB>limit<TAB>target<TAB>ratio<TAB>OK|MISSED";
# a new benchmark program only needs to be called bench_* and print such rows. The full
# output of each program goes to BUILD_DIR/bench-logs/. The exit status is 1 when a
# program fails or a target is missed. bench_archive (built with the archive, the
# default) starts a PostgreSQL 15 server of its own in a temporary folder, as the
# archive's tests do, and prints the plan of the archive's range query in its log;
# bench_archive_day stores a network-sized day (10,000,000 receptions) and takes some
# minutes and about 3 GB of the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-release}
BENCH_ARGS=${BENCH_ARGS:-}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBT_BUILD_TESTS=OFF -DBT_BUILD_BENCH=ON "$@" >/dev/null
# Only programs of this configuration run: one left from a build with other options
# (the window's, say, after -DBT_BUILD_UI=OFF) is not rebuilt, so it goes first.
rm -f "$BUILD_DIR"/bin/bench_*
cmake --build "$BUILD_DIR" -j2

logs="$BUILD_DIR/bench-logs"
mkdir -p "$logs"
rows="$logs/rows.tsv"
: >"$rows"
status=0
found=0
for program in "$BUILD_DIR"/bin/bench_*; do
  [ -x "$program" ] || continue
  found=1
  name=$(basename "$program")
  echo "running $name ..." >&2
  # shellcheck disable=SC2086  # BENCH_ARGS is a list of options
  if ! "$program" $BENCH_ARGS >"$logs/$name.txt" 2>&1; then
    echo "$name failed; see $logs/$name.txt" >&2
    status=1
  fi
  grep -P '^row\t' "$logs/$name.txt" >>"$rows" || true
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $BUILD_DIR/bin" >&2
  exit 1
fi

awk -F'\t' '
  BEGIN { n = 0; w[1] = 6; w[2] = 5; w[3] = 5; w[4] = 6; w[5] = 5; w[6] = 6
          h[1] = "figure"; h[2] = "value"; h[3] = "limit"; h[4] = "target"; h[5] = "ratio"; h[6] = "result" }
  { n++; for (i = 1; i <= 6; i++) { c[n, i] = $(i + 1); if (length($(i + 1)) > w[i]) w[i] = length($(i + 1)) } }
  END {
    fmt = "%-" w[1] "s  %" w[2] "s  %-" w[3] "s  %-" w[4] "s  %" w[5] "s  %s\n"
    printf fmt, h[1], h[2], h[3], h[4], h[5], h[6]
    line = ""; for (i = 1; i <= 6; i++) { s = sprintf("%" w[i] "s", ""); gsub(/ /, "-", s); line = line s (i < 6 ? "  " : "") }
    print line
    for (r = 1; r <= n; r++) printf fmt, c[r, 1], c[r, 2], c[r, 3], c[r, 4], c[r, 5], c[r, 6]
  }' "$rows"

if grep -qP '\tMISSED$' "$rows"; then status=1; fi
exit "$status"
