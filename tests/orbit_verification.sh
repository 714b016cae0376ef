#!/bin/sh
# Runs the verification program on the verification set python3-sgp4 installs
# (SGP4-VER.TLE and tcppver.out), found through the package itself.
set -eu
program=$1
folder=$(/usr/bin/python3 -c 'import os, sgp4; print(os.path.dirname(sgp4.__file__))') || {
  echo "python3-sgp4 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
exec "$program" "$folder/SGP4-VER.TLE" "$folder/tcppver.out"
