#!/usr/bin/env bash
# Renders the main window into a PNG under a virtual X server.
#   scripts/screenshot.sh [OUTPUT.png] [RECORDS | LOG.kss] [line] [zoom] [flat] [dark | light]
#   scripts/screenshot.sh OUTPUT.png about     (the about window)
#   scripts/screenshot.sh OUTPUT.png live [LOG.kss]   (connected to a KISS server sending the log)
# "dark" or "light" last draws the window under a dark or a light desktop theme.
# Builds the screenshot tool first when needed (BUILD_DIR, default build-screenshot).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-screenshot}"
out="${1:-$root/window.png}"
shift || true
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBT_BUILD_TESTS=OFF -DBT_BUILD_BENCH=OFF
fi
cmake --build "$build" --target ui-screenshot -j2
tool="$(find "$build" -type f -name ui-screenshot -perm -u+x | head -n 1)"
[ -n "$tool" ] || { echo "ui-screenshot was not built in $build" >&2; exit 1; }
xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$out" "$@"
