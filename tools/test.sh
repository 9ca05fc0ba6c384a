#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what is missing, builds
# the native library and the 32- and 64-bit Windows DLLs, and runs every test (the
# Windows ones under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"

for preset in native win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
