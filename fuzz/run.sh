#!/usr/bin/env bash
# Runs every fuzz target of the `fuzz` build (or of $FUZZ_BUILD), each
# fuzz_* program of its bin folder (the engine's where the engine is built), for SECONDS
# seconds each (default 5), one after the other, and prints how many inputs
# each one ran.  The corpus grows in <build>/corpus/<target> from run to run; a
# failing input is saved as <build>/artifacts/<target>-crash-*.
# Usage: [FUZZ_BUILD=build/fuzz32] fuzz/run.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
shift || true
build="${FUZZ_BUILD:-build/fuzz}"
status=0
for program in "$build"/bin/fuzz_*; do
  target=${program##*/fuzz_}
  [ "$target" != make_seeds ] || continue
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts" "$build/logs"
  log="$build/logs/$target.log"
  if "$program" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" "$@" \
       "$corpus" "$build/seeds/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf 'fuzz %-15s %10s executions in %ss, no difference\n' "$target" "$runs" "$seconds"
  else
    echo "fuzz $target FAILED; log $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
