#!/usr/bin/env bash
# The threads the program starts, counted and refused by a preloaded
# pthread_create (thread_start_shim.c): --threads 1 starts none and
# --threads N at most N - 1 beside the caller; and a thread that cannot be
# started at any call, or from any call on, changes no byte of the output;
# on two processors, at most one thread beside the caller.
# Usage: threads_test.sh VELTRUM SHIM DATA_CSV
set -uo pipefail
veltrum=$1
shim=$2
data=$3
. "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
cp "$data" input.csv

# Over 65536 rows (where the base rate once ran on a thread of its own),
# under a megabyte of text (read on the calling thread).
/usr/bin/python3 - <<'PY'
import datetime, random
r, p, d = random.Random(1), 50, datetime.date(1800, 1, 1)
with open("long.csv", "w") as f:
    f.write("Date,Price\n")
    for _ in range(66000):
        p = min(99, max(10, p + r.choice((-2, -1, 1, 2))))
        f.write(f"{d.isoformat()},{p}\n")
        d += datetime.timedelta(days=1)
PY

# started COMMAND...: sets n to the threads COMMAND starts (its output in
# out.txt).
started() {
  rm -f count.txt
  VELTRUM_SHIM_COUNT=$PWD/count.txt LD_PRELOAD=$shim "$@" >out.txt 2>err.txt ||
    fail "$*: status $?: $(head -c 200 err.txt)"
  n=$(cat count.txt 2>/dev/null || echo 0)
}

# --- --threads bounds every thread of the run
for file in input.csv long.csv; do
  walk=(evaluate "$file" --step 10 --format json)
  [ "$file" = input.csv ] && walk+=(--from 2024-01-01) || walk+=(--from 1980-09-10)
  for threads in 1 2 3; do
    started "$veltrum" "${walk[@]}" --threads "$threads"
    [ "$n" -lt "$threads" ] || fail "$file: --threads $threads started $n threads"
  done
done

# --- on two processors (the affinity mask) every stage counts two
if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
  for run in "analogs long.csv --similarity stoch+vol" "evaluate input.csv --from 2025-06-01 --step 10 --similarity stoch+vol"; do
    # shellcheck disable=SC2086
    started taskset -c 0,1 "$veltrum" $run
    [ "$n" -le 1 ] || fail "$run on two processors: started $n threads"
  done
else
  echo "not checked: two processors (no taskset)"
fi

# --- no thread to be had, at each call in turn or from it on: the same bytes
for run in "analogs long.csv --format json" "evaluate input.csv --from 2025-06-01 --step 10 --format json"; do
  # shellcheck disable=SC2086
  started "$veltrum" $run
  cp out.txt want.txt
  [ "$n" -gt 0 ] || fail "$run: started no thread to refuse"
  for k in $(seq 1 "$n"); do
    for fail_at in "$k" "$k+"; do
      # shellcheck disable=SC2086
      VELTRUM_SHIM_FAIL=$fail_at LD_PRELOAD=$shim "$veltrum" $run >got.txt 2>err.txt
      status=$?
      [ "$status" -eq 0 ] || fail "$run, call $fail_at refused: status $status: $(head -c 200 err.txt)"
      cmp -s got.txt want.txt || fail "$run, call $fail_at refused: output differs"
    done
  done
done

[ "$failures" -eq 0 ] && echo "all thread checks passed"
exit $((failures > 0))
