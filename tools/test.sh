#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what is missing, builds
# the native library and the 32- and 64-bit Windows DLLs, and runs every test
# (the Windows ones under wine); then the same suite as 32-bit x86 Linux, as
# 64-bit ARM Linux (under qemu-aarch64) and under AddressSanitizer + UBSan,
# the Python package's tests, the thread test under ThreadSanitizer, the road
# test under valgrind, and a short run of every fuzz target (64 and 32-bit).
# The suites run in three lanes side by side (LANES=1: one after the other),
# each build on every core (JOBS=N for fewer).
#
# Each suite is one `suite NAME HOW COMMAND...` line in a lane at the end: it
# says how the suite's programs run (`native`, or `emulated: qemu-i386
# <version>` where the kernel runs no 32-bit x86 code), times it, and counts
# it as passed or failed; a failed suite does not stop the others.  A suite
# that cannot run here fails.  SUITES="win32 linux32" runs only the suites
# named; the others count as skipped.  Each suite's log is printed whole at
# the end (and kept in build/suite-logs/).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
. tools/x86-32.sh

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${HOME:-/tmp}/.wine}"
jobs="${JOBS:-$(nproc)}"
x86_32=$(x86_32_how)
# 64-bit ARM programs run through QEMU's user mode, named by the toolchain.
if aarch64_qemu=$(qemu-aarch64 --version 2>/dev/null | sed -n '1s/^qemu-aarch64 version \([^ ]*\).*/qemu-aarch64 \1/p') &&
  [ -n "$aarch64_qemu" ]; then
  aarch64="emulated: $aarch64_qemu"
else
  aarch64="unavailable: no qemu-aarch64 (tools/setup.sh installs it)"
fi

logs=build/suite-logs
rm -rf "$logs"
mkdir -p "$logs"

# suite NAME HOW COMMAND...: runs COMMAND (stopping at its first failing step)
# with SUITE_HOW=HOW in its environment, its output in $logs/NAME.log and its
# outcome in $logs/NAME.result (outcome, seconds, how).
suite() {
  local name=$1 how=$2 start=$SECONDS status=1 outcome=FAILED
  shift 2
  if [ -n "${SUITES:-}" ] && [[ " $SUITES " != *" $name "* ]]; then
    printf 'skipped\t0\tnot in SUITES\n' >"$logs/$name.result"
    return
  fi
  echo "== $name started ($how)"
  {
    echo "== $name: $how"
    if [[ $how != unavailable* ]]; then
      set +e
      (set -e; SUITE_HOW=$how "$@")
      status=$?
      set -e
    fi
    if [ $status -eq 0 ]; then outcome=passed; else outcome=FAILED; fi
    echo "== $name $outcome in $((SECONDS - start)) s ($how)"
  } >"$logs/$name.log" 2>&1
  printf '%s\t%d\t%s\n' "$outcome" $((SECONDS - start)) "$how" >"$logs/$name.result"
  echo "== $name $outcome in $((SECONDS - start)) s"
}

# True when the running suite's 32-bit x86 programs run through QEMU.
under_qemu_i386() { [[ $SUITE_HOW == "emulated: qemu-i386"* ]]; }

build() {
  cmake --preset "$1" -DVELTRUM_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

# Where two NaNs meet in an SSE addition, QEMU keeps the one with the larger
# significand (the x87 rule), the processor the first operand's: these tests
# of which NaN the sums keep fail under QEMU for that alone.  They run wherever
# 32-bit code runs natively, and in every 64-bit suite.
qemu_nan_tests='DataFill.WhereTwoNaNsMeetTheRunningSumsIsKept:Cases/Smooth.LeavesExactlyTheExpectedBits/nan_meets_nan_descending:SameBitsEverywhere.DATA_fill:SameBitsEverywhere.SmoothReverseOnArray'

ctest_suite() { # PRESET
  build "$1"
  if under_qemu_i386; then
    echo "not run under QEMU (its SSE addition keeps the wrong NaN where two meet): ${qemu_nan_tests//:/ }"
    GTEST_FILTER="-$qemu_nan_tests" ctest --preset "$1"
  else
    ctest --preset "$1"
  fi
}

# The Python package on the native build: pytest (a run that collects no
# test fails too).
python_suite() {
  build native
  VELTRUM_LIBRARY="$PWD/build/native/src/libveltrum.so.1" \
  VELTRUM_ANALOGS_LIBRARY="$PWD/build/native/python/libveltrum_analogs.so.1" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
}

# ThreadSanitizer needs the address layout it was built for: without address
# randomisation where the kernel's randomisation is wider than it knows.
# The library's thread test, and the engine's work shared over threads.
tsan_suite() {
  build tsan
  local no_aslr=()
  setarch "$(uname -m)" -R true 2>/dev/null && no_aslr=(setarch "$(uname -m)" -R)
  TSAN_OPTIONS="halt_on_error=1" "${no_aslr[@]}" build/tsan/bin/veltrum_tests \
    --gtest_brief=1 --gtest_filter='Threads.*' &&
  TSAN_OPTIONS="halt_on_error=1" "${no_aslr[@]}" build/tsan/bin/engine_tests \
    --gtest_brief=1 --gtest_filter='Scale.*:Statistics.*:AsOf.*'
}

# Memory errors and leaks of the search road (the smoothed matrix is the one
# routine that allocates), and the thread test.  valgrind emulates the x87
# unit in double precision only; the tests chosen here assert nothing that
# needs more, so they must pass under it as well (memory errors and leaks
# exit with 99).
valgrind_suite() {
  local filter='SearchRoad.*:*DataFill*:Threads.*' log=build/native/valgrind.log status=0 tests_run
  build native
  valgrind -q --error-exitcode=99 --suppressions=tools/valgrind-gtest.supp --leak-check=full \
    --errors-for-leak-kinds=definite,indirect \
    build/native/bin/veltrum_tests --gtest_brief=1 --gtest_filter="$filter" >$log 2>&1 || status=$?
  cat $log
  tests_run=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from.*/\1/p' $log)
  if [ "${tests_run:-0}" -eq 0 ]; then
    echo "valgrind: the filter '$filter' ran no test" >&2
    return 1
  fi
  case $status in
    0) echo "valgrind: $tests_run tests, no memory error, no leak" ;;
    99) echo "valgrind: memory errors or leaks" >&2; return 1 ;;
    *) echo "valgrind: the tests failed under valgrind (exit $status)" >&2; return 1 ;;
  esac
}

# Every fuzz target for a few seconds.  32-bit AddressSanitizer hangs at
# start-up under QEMU while it looks for leaks, in the build (which runs the
# seed writer) as in the runs.
fuzz_suite() { # PRESET
  if under_qemu_i386; then
    echo "leak detection off under QEMU (32-bit AddressSanitizer hangs in it there)"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  fi
  build "$1"
  FUZZ_BUILD="build/$1" fuzz/run.sh "${FUZZ_SECONDS:-5}"
}

# The suites in three lanes that run side by side (LANES=1: one after the
# other): builds keep every core busy while another lane's tests run on one,
# under QEMU or wine.  A lane's suites share what it built before them: the
# Python and valgrind suites use the native build; the Windows suites share
# one wine prefix, so they take turns.
host_lane() {
  suite native   native     ctest_suite native
  suite python   native     python_suite
  suite valgrind native     valgrind_suite
  suite tsan     native     tsan_suite
  suite asan     native     ctest_suite asan
}
windows_lane() {
  suite win32    "$x86_32"  ctest_suite win32
  suite win64    native     ctest_suite win64
}
other_lane() {
  suite linux32  "$x86_32"  ctest_suite linux32
  suite aarch64  "$aarch64" ctest_suite aarch64
  suite fuzz     native     fuzz_suite fuzz
  suite fuzz32   "$x86_32"  fuzz_suite fuzz32
}
if [ "${LANES:-3}" = 1 ]; then
  host_lane; windows_lane; other_lane
else
  host_lane & windows_lane & other_lane & wait
fi

# Every suite's log in a fixed order, then the table of outcomes.
order=(native win32 win64 linux32 aarch64 asan python tsan valgrind fuzz fuzz32)
passed=0 failed=0 skipped=0
for name in "${order[@]}"; do
  [ -f "$logs/$name.log" ] && { echo; cat "$logs/$name.log"; }
done
echo
for name in "${order[@]}"; do
  if [ -f "$logs/$name.result" ]; then
    IFS=$'\t' read -r outcome seconds how <"$logs/$name.result"
  else
    outcome=FAILED seconds=0 how="did not finish"
  fi
  case $outcome in
    passed) passed=$((passed + 1)) ;;
    skipped) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)) ;;
  esac
  printf '%-9s %-7s %5d s  %s\n' "$name" "$outcome" "$seconds" "$how"
done
echo "suites: $passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
