#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what is missing, builds
# the native library and the 32- and 64-bit Windows DLLs, and runs every test
# (the Windows ones under wine); then the same suite as 32-bit x86 Linux and under
# AddressSanitizer + UBSan, the thread test under ThreadSanitizer, the road
# test under valgrind, and a short run of every fuzz target (64 and 32-bit).
# Builds run one after the other, each on every core.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME:-/tmp}/.wine}"
jobs="$(nproc)"
# Every step stops the script on failure; this counts the suites that passed.
suites=0

build() {
  cmake --preset "$1" -DVELTRUM_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

for preset in native win32 win64 linux32 asan; do
  echo "== $preset"
  build "$preset"
  ctest --preset "$preset"
  suites=$((suites + 1))
done

# The Python package on the native build: pytest (a run that collects no
# test fails too).
echo "== python"
VELTRUM_LIBRARY="$PWD/build/native/src/libveltrum.so.1" \
VELTRUM_ANALOGS_LIBRARY="$PWD/build/native/python/libveltrum_analogs.so.1" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
suites=$((suites + 1))

# ThreadSanitizer needs the address layout it was built for: without address
# randomisation where the kernel's randomisation is wider than it knows.
echo "== tsan"
build tsan
no_aslr=()
setarch "$(uname -m)" -R true 2>/dev/null && no_aslr=(setarch "$(uname -m)" -R)
TSAN_OPTIONS="halt_on_error=1" "${no_aslr[@]}" build/tsan/bin/veltrum_tests \
  --gtest_brief=1 --gtest_filter='Threads.*'
suites=$((suites + 1))

# Memory errors and leaks of the search road (the smoothed matrix is the one
# routine that allocates), and the thread test.  valgrind emulates the x87
# unit in double precision only; the tests chosen here assert nothing that
# needs more, so they must pass under it as well (memory errors and leaks
# exit with 99).
echo "== valgrind"
valgrind_filter='SearchRoad.*:*DataFill*:Threads.*'
set +e
valgrind -q --error-exitcode=99 --suppressions=tools/valgrind-gtest.supp --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/native/bin/veltrum_tests --gtest_brief=1 --gtest_filter="$valgrind_filter" \
  >build/native/valgrind.log 2>&1
status=$?
set -e
cat build/native/valgrind.log
tests_run=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from.*/\1/p' build/native/valgrind.log)
if [ "${tests_run:-0}" -eq 0 ]; then
  echo "valgrind: the filter '$valgrind_filter' ran no test" >&2
  exit 1
fi
case $status in
  0) echo "valgrind: $tests_run tests, no memory error, no leak" ;;
  99) echo "valgrind: memory errors or leaks" >&2; exit 1 ;;
  *) echo "valgrind: the tests failed under valgrind (exit $status)" >&2; exit 1 ;;
esac
suites=$((suites + 1))

# Every fuzz target for a few seconds, as x86-64 and as 32-bit x86.
for preset in fuzz fuzz32; do
  echo "== $preset"
  build "$preset"
  FUZZ_BUILD="build/$preset" fuzz/run.sh "${FUZZ_SECONDS:-5}"
  suites=$((suites + 1))
done

echo "suites: $suites passed, 0 failed"
