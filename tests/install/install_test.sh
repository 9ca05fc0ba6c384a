#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary prefix, then builds the
# consumer against it twice, through find_package(Veltrum) and through
# pkg-config, and runs both (through EMULATOR when given: wine for a Windows
# build, which ships the DLL beside each program; qemu for another processor).
# Usage: install_test.sh BUILD CONSUMER_SOURCE C_COMPILER [TOOLCHAIN_FILE EMULATOR C_FLAGS]
# (C_FLAGS: the build's own, -m32 for a 32-bit build on a 64-bit host.)
set -euo pipefail
build=$1 consumer=$2 cc=$3 toolchain=${4:-} emulator=${5:-} cflags=${6:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'echo "install test: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR

# The consumer in DIR under the emulator.  The consumer always prints its
# verdict: a failure with no output at all never reached it (seen once, under
# load, with the 32-bit build under wine and QEMU), and that alone is tried
# once more, saying so.
run_consumer_exe() {
  local out status=0
  out=$(cd "$1" && $emulator ./consumer.exe 2>&1) || status=$?
  if [ "$status" -ne 0 ] && [ -z "$out" ]; then
    echo "install test: consumer.exe in $1 ended with status $status and no output; once more" >&2
    status=0
    out=$(cd "$1" && $emulator ./consumer.exe 2>&1) || status=$?
  fi
  printf '%s\n' "$out"
  return "$status"
}

prefix=$tmp/prefix

# INSTALLED_PREFIX: an installed tree (a package's files) instead of BUILD's.
if [ -n "${INSTALLED_PREFIX:-}" ]; then
  prefix=$INSTALLED_PREFIX
else
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
for f in include/veltrum.h lib/cmake/Veltrum/VeltrumConfig.cmake lib/pkgconfig/veltrum.pc; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

args=(-S "$consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix")
# A cross toolchain searches only its own root: point at the package itself.
[ -z "$toolchain" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVeltrum_DIR="$prefix/lib/cmake/Veltrum")
cmake "${args[@]}" >"$tmp/configure.log" || { cat "$tmp/configure.log" >&2; exit 1; }
cmake --build "$tmp/cmake" >"$tmp/build.log" || { cat "$tmp/build.log" >&2; exit 1; }

mkdir "$tmp/pc"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -o "$tmp/pc/consumer" "$consumer/consumer.c" \
  $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs veltrum) -lm

if [ -f "$build/bin/Veltrum.dll" ]; then
  # The installed DLL beside each program, as a Windows host ships it.
  for f in Veltrum.dll lib/Veltrum.lib; do
    [ -f "$prefix/bin/$f" ] || [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
  done
  cp "$prefix/bin/Veltrum.dll" "$tmp/cmake/" && cp "$prefix/bin/Veltrum.dll" "$tmp/pc/"
  run_consumer_exe "$tmp/cmake"
  run_consumer_exe "$tmp/pc"
else
  $emulator "$tmp/cmake/consumer"
  LD_LIBRARY_PATH="$prefix/lib" $emulator "$tmp/pc/consumer"
fi
