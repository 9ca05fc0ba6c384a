#!/usr/bin/env bash
# The main job from a fresh clone: installs what is missing, builds the
# library, the veltrum program and the Python package's analogs library,
# and finds the historical analogs of the newest 20 days of the bundled WTI
# series, drawing them in out/analogs.svg.
# Extra arguments go to `veltrum analogs` (e.g. -K 8 -H 5,20,60 --as-of 2020-03-31).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset native && cmake --build --preset native --target veltrum_cli veltrum_analogs; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
mkdir -p out
build/native/bin/veltrum analogs data/wti-daily.csv --chart out/analogs.svg "$@"
