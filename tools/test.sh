#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what is missing, builds
# the native library and the 32-bit Windows DLL, and runs every test (the
# Windows ones under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}"

for preset in native win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
