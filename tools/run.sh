#!/usr/bin/env bash
# The main job from a fresh clone: builds both libraries and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
build/native/bin/native_host
