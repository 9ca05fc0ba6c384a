#!/usr/bin/env bash
# The test command's guards against passing what did not run: every test
# preset fails on a build without tests, a GoogleTest run that ran none fails,
# a suite stops at its time limit, set-up asks apt, not the sources' text,
# whether the backports release is usable, and the standard build works with
# CMake's default generator and without pandoc.  Cheap: nothing is built but
# the manual page.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { # WHAT COMMAND...: COMMAND must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
fails() { ! "$@" >"$scratch/out" 2>&1; }
passes() { "$@" >"$scratch/out" 2>&1; }

# Every test preset of the project, on a project that defines no test.
mkdir -p "$scratch/notests"
cp -r CMakePresets.json cmake "$scratch/notests/"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(notests NONE)\nenable_testing()\n' \
  >"$scratch/notests/CMakeLists.txt"
for preset in $(ctest --list-presets | sed -n 's/^  "\([^"]*\)".*/\1/p'); do
  (cd "$scratch/notests" && cmake --preset "$preset" >/dev/null 2>&1)
  check "ctest --preset $preset fails without tests" \
    fails bash -c "cd '$scratch/notests' && ctest --preset $preset"
done

# The standard build, as a project that includes Veltrum builds it: with
# CMake's default generator (Unix Makefiles, which makes no folder for a
# rule's output), the manual page's rule; without the tests; and configured
# again where no pandoc is found (an empty file mounted over it, in a mount
# namespace of its own), without the manual page, saying so.
mkdir -p "$scratch/host"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(host C CXX)\nadd_subdirectory("%s" veltrum)\n' \
  "$root" >"$scratch/host/CMakeLists.txt"
host_build="$scratch/host-build"
check "the default generator configures Veltrum as a subproject" \
  passes env -u CMAKE_GENERATOR cmake -S "$scratch/host" -B "$host_build"
check "... with Unix Makefiles" grep -qx 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "$host_build/CMakeCache.txt"
check "... without the tests" grep -qx 'VELTRUM_BUILD_TESTS:BOOL=OFF' "$host_build/CMakeCache.txt"
check "... and builds the manual page" \
  passes bash -c "cmake --build '$host_build' --target manual && test -s '$host_build/veltrum/man/veltrum.1.gz'"
without_pandoc() { # COMMAND...: COMMAND where no pandoc is found
  local pandoc
  pandoc=$(command -v pandoc) || { "$@"; return; }
  : >"$scratch/not-pandoc"
  unshare $([ "$(id -u)" -eq 0 ] || echo --map-root-user) --mount --propagation private \
    bash -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$scratch/not-pandoc" "$pandoc" "$@"
}
if without_pandoc true 2>/dev/null; then
  check "configured again where no pandoc is found" \
    passes without_pandoc cmake -U VELTRUM_PANDOC "$host_build"
  check "... it says the manual page is skipped" grep -q 'pandoc not found: the manual page veltrum(1) is skipped' "$scratch/out"
else
  echo "not checked: a configure without pandoc (no mount namespace here to hide it)"
fi

# A GoogleTest program whose filter matches nothing reports success.
. tools/suites.sh
gtest_fake() { # N STATUS: a run of N tests exiting with STATUS
  echo "[==========] $1 tests from $(($1 > 0)) test suite ran. (0 ms total)"
  return "$2"
}
export -f gtest_fake
check "a GoogleTest run of no test fails" fails gtest_counted gtest_fake 0 0
check "a GoogleTest run of 3 passing tests passes" passes gtest_counted gtest_fake 3 0
check "a GoogleTest run of 3 tests, failing, fails" fails gtest_counted gtest_fake 3 1

# A suite that would run for a minute, with a limit of 2 s.
logs="$scratch/logs" suite_limit=2 SUITES=""
mkdir -p "$logs"
start=$SECONDS
suite slow native sleep 60 >/dev/null
check "a suite stops at its time limit" test $((SECONDS - start)) -lt 20
check "a suite stopped at its limit fails" grep -q '^FAILED' "$logs/slow.result"
check "its log names the limit" grep -q 'stopped at its time limit of 2 s' "$logs/slow.log"
suite empty native gtest_counted gtest_fake 0 0 >/dev/null
check "a suite that ran no test fails" grep -q '^FAILED' "$logs/empty.result"

# Set-up's question to apt, against sources of our own (and the machine's
# fetched indexes): a commented-out line and a disabled entry give no
# usable backports release.
. tools/setup.sh
mkdir -p "$scratch/apt/parts"
printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' \
  "$scratch/apt/sources.list" "$scratch/apt/parts" >"$scratch/apt/apt.conf"
printf 'deb http://deb.debian.org/debian bookworm main\n# deb http://deb.debian.org/debian %s main\n' \
  $backports >"$scratch/apt/sources.list"
printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nEnabled: no\n' \
  $backports >"$scratch/apt/parts/backports.sources"
check "a commented-out or disabled backports line is not usable" \
  fails env APT_CONFIG="$scratch/apt/apt.conf" bash -c ". '$root/tools/setup.sh'; backports_usable"
# Enabled, it is usable where this machine has fetched it.
if backports_usable; then
  sed -i '/^Enabled/d' "$scratch/apt/parts/backports.sources"
  check "an enabled and fetched backports release is usable" \
    env APT_CONFIG="$scratch/apt/apt.conf" bash -c ". '$root/tools/setup.sh'; backports_usable"
else
  echo "not checked: an enabled backports release (apt has none fetched here)"
fi

echo "test command guards: $failures failed"
[ $failures -eq 0 ]
