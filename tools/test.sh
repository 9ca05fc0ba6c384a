#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what is missing, builds
# the native library and program, the 32- and 64-bit Windows DLLs and
# veltrum.exe, and runs every test (the Windows ones under wine); then the
# same suite as 32-bit x86 Linux, as 64-bit ARM Linux (under qemu-aarch64)
# and under AddressSanitizer + UBSan, the Python package's tests, the thread
# test under ThreadSanitizer, the road test under valgrind, a short run of
# every fuzz target (64 and 32-bit), and the test command's own guards.  The
# suites run in three lanes side by side (LANES=1: one after the other), each
# build on every core (JOBS=N for fewer); then the release packages are built
# from those builds and checked.
#
# Each suite is one `suite NAME HOW COMMAND...` line in a lane at the end: it
# says how the suite's programs run (`native`, or `emulated: qemu-i386
# <version>` where the kernel runs no 32-bit x86 code), times it, and counts
# it as passed or failed; a failed suite does not stop the others.  A suite
# that cannot run here, runs no test, or outlasts its time limit (SUITE_LIMIT
# seconds, 1500 unless set) fails.  SUITES="win32 linux32" runs only the suites
# named; the others count as skipped.  Each suite's log is printed whole at
# the end (and kept in build/suite-logs/).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
. tools/x86-32.sh

export WINEDEBUG=-all
# The clone's own wine prefix, and one wine server kept running for the whole
# run: left to itself the server exits moments after its last program, and a
# program that starts just then dies with "recvmsg: Connection reset by peer".
# Wine's own services start with the server, here, away from any test's
# output: started by a test, they would hold its output open to the end.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}"
mkdir -p "$(dirname "$WINEPREFIX")"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
timeout 60 wineserver -w || true
wineserver -p || echo "note: a wine server already runs in $WINEPREFIX"
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
. tools/suites.sh
x86_32=$(x86_32_how)
# 64-bit ARM programs run through QEMU's user mode, named by the toolchain.
if aarch64_qemu=$(qemu-aarch64 --version 2>/dev/null | sed -n '1s/^qemu-aarch64 version \([^ ]*\).*/qemu-aarch64 \1/p') &&
  [ -n "$aarch64_qemu" ]; then
  aarch64="emulated: $aarch64_qemu"
else
  aarch64="unavailable: no qemu-aarch64 (tools/setup.sh installs it)"
fi

rm -rf "$logs"
mkdir -p "$logs"

# The suites in three lanes that run side by side (LANES=1: one after the
# other): builds keep every core busy while another lane's tests run on one,
# under QEMU or wine.  A lane's suites share what it built before them: the
# Python and valgrind suites use the native build; the Windows suites share
# one wine prefix, so they take turns.
host_lane() {
  suite tools    native     tests/test_command/guards.sh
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
# Then the release packages, from the native and Windows builds the lanes made.
suite packages native     packages_suite

# Every suite's log in a fixed order, then the table of outcomes.
order=(tools native win32 win64 linux32 aarch64 asan python tsan valgrind fuzz fuzz32 packages)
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
