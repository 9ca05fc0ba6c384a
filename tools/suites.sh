# The test command's suites, sourced by tools/test.sh (and by the test of its
# guards in tests/test_command/).  Every suite fails when it ran no test, and
# stops at its time limit.

jobs="${JOBS:-$(nproc)}"
logs="${SUITE_LOGS:-build/suite-logs}"
# A suite's time limit in seconds, its build included: a hang fails the suite
# instead of stalling the run.
suite_limit="${SUITE_LIMIT:-1500}"

# suite NAME HOW COMMAND...: runs COMMAND (stopping at its first failing step,
# and at the time limit) with SUITE_HOW=HOW in its environment, its output in
# $logs/NAME.log and its outcome in $logs/NAME.result (outcome, seconds, how).
# COMMAND runs in a fresh shell that has read this file, in its own process
# group, so that the limit ends everything it started.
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
      SUITE_HOW=$how timeout --kill-after=10 "$suite_limit" \
        bash -c 'set -eo pipefail; . tools/suites.sh; "$@"' "$name" "$@" </dev/null
      status=$?
      set -e
      if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "== $name stopped at its time limit of $suite_limit s (SUITE_LIMIT)"
      fi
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

# Every test preset fails on a build without tests (noTestsAction).
ctest_suite() { # PRESET
  build "$1"
  if under_qemu_i386; then
    echo "not run under QEMU (its SSE addition keeps the wrong NaN where two meet): ${qemu_nan_tests//:/ }"
    GTEST_FILTER="-$qemu_nan_tests" ctest --preset "$1"
  else
    ctest --preset "$1"
  fi
}

# gtest_counted COMMAND...: runs a GoogleTest program (with --gtest_brief=1 or
# not) and fails when it ran no test, which it reports as success.  Keeps the
# program's status otherwise.
gtest_counted() {
  local log status=0 tests_run
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  cat "$log"
  tests_run=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from.*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  if [ "${tests_run:-0}" -eq 0 ]; then
    echo "no test ran: $*" >&2
    return 1
  fi
  echo "$tests_run tests ran"
  return $status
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
  TSAN_OPTIONS="halt_on_error=1" gtest_counted "${no_aslr[@]}" build/tsan/bin/veltrum_tests \
    --gtest_brief=1 --gtest_filter='Threads.*' &&
  TSAN_OPTIONS="halt_on_error=1" gtest_counted "${no_aslr[@]}" build/tsan/bin/engine_tests \
    --gtest_brief=1 --gtest_filter='Scale.*:Statistics.*:AsOf.*:ThreadPool.*:Timeline.Checks*:Walkforward.SameBitsOnOneThreadAndEight'
}

# Memory errors and leaks of the search road (the smoothed matrix is the one
# routine that allocates), and the thread test.  valgrind emulates the x87
# unit in double precision only; the tests chosen here assert nothing that
# needs more, so they must pass under it as well (memory errors and leaks
# exit with 99).
valgrind_suite() {
  local status=0
  build native
  gtest_counted valgrind -q --error-exitcode=99 --suppressions=tools/valgrind-gtest.supp \
    --leak-check=full --errors-for-leak-kinds=definite,indirect \
    build/native/bin/veltrum_tests --gtest_brief=1 --gtest_filter='SearchRoad.*:*DataFill*:Threads.*' ||
    status=$?
  case $status in
    0) echo "valgrind: no memory error, no leak" ;;
    99) echo "valgrind: memory errors or leaks" >&2; return 1 ;;
    *) echo "valgrind: the tests failed under valgrind, or none ran (exit $status)" >&2; return 1 ;;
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

# The release packages, built with cpack from the native and both Windows
# trees (the other suites' builds, reused) and checked as a user meets them.
packages_suite() {
  build native
  build win32
  build win64
  rm -rf build/native/packages build/win64/packages
  (cd build/native && cpack >/dev/null)
  (cd build/win64 && cpack >/dev/null)
  tests/packages/check.sh build/native/packages build/win64/packages build/win64
}
