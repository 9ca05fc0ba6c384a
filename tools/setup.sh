#!/usr/bin/env bash
# Installs what building and testing Veltrum needs on a fresh Debian machine:
# the native and mingw-w64 toolchains, wine (32- and 64-bit), GoogleTest,
# Google Benchmark, CLI11, fmt, clang for the fuzzers, valgrind, librsvg,
# and for the Python package numpy, pandas, pytest, Dask and pip.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib pkg-config
  googletest libgtest-dev libbenchmark-dev libcli11-dev libfmt-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  wine wine64 wine32:i386
  clang libclang-rt-14-dev valgrind librsvg2-bin nlohmann-json3-dev
  python3-numpy python3-pandas python3-pytest python3-dask python3-distributed
  python3-pip python3-setuptools python3-wheel python3-venv
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
