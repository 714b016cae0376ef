#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, one after another, for SECONDS
# (default 30) from the seeds in fuzz/corpus/<target>/, printing the executions of each.
#   scripts/fuzz.sh [SECONDS]        BUILD_DIR (default build-fuzz) picks the build folder.
# New inputs the fuzzer finds go to BUILD_DIR/fuzz-work/<target>/, never into the seeds; a
# crash, sanitizer finding or broken invariant leaves its input in BUILD_DIR/fuzz-artifacts/
# and makes the script fail once every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-30}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
targets=(fuzz_kiss fuzz_hexdump fuzz_parse_hex fuzz_settings fuzz_writers fuzz_satnogs fuzz_elements)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBT_FUZZ=ON -DBT_BUILD_UI=OFF -DBT_BUILD_TESTS=OFF -DBT_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel 2 --target "${targets[@]}"

mkdir -p "$BUILD_DIR/fuzz-artifacts"
failed=()
for t in "${targets[@]}"; do
  work="$BUILD_DIR/fuzz-work/$t"
  log="$BUILD_DIR/fuzz-work/$t.log"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
           -artifact_prefix="$BUILD_DIR/fuzz-artifacts/$t-" -dict="fuzz/$t.dict")
  # Long enough for a frame past the hex cap (4096 bytes) and for many-line texts.
  case $t in
    fuzz_kiss) options+=(-max_len=20000) ;;
    fuzz_hexdump | fuzz_settings | fuzz_satnogs | fuzz_elements) options+=(-max_len=8192) ;;
  esac
  status=ok
  "$BUILD_DIR/bin/$t" "${options[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=FAILED
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-16s %12s executions in %ss  %s\n' "$t" "${execs:-?}" "$seconds" "$status"
  if [ "$status" != ok ]; then
    grep -E 'ERROR|invariant|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (logs in $BUILD_DIR/fuzz-work/)" >&2
  exit 1
fi
