#!/usr/bin/python3
"""The walk-forward against its yardstick, in one run: `veltrum evaluate`
every bar at the default settings (before: a reference build; after: this
one) beside a left matrix profile by STOMP (walk_yardstick), on WTI and on
seeded random walks, on one thread and on THREADS.

    bench_walk.py YARDSTICK AFTER [BEFORE] [--before-lib DIR] [--threads N]
                  [--sizes 10000,100000] [--bars 10000,3000] [--data DIR]

A file longer than its `--bars` entry is evaluated over its newest bars only
(--from), every bar of them; the time per bar is given beside, so that the
whole walk's time can be told from it (each bar's work grows with the
history before it).  Peak memory from GNU time; the output of before and
after compared byte for byte.
"""
import argparse
import datetime
import hashlib
import json
import os
import subprocess
import time


def timed(argv, env=None):
    start = time.perf_counter()
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True, env=env, check=True)
    wall = time.perf_counter() - start
    peak_mib = int(out.stderr.decode().strip().splitlines()[-1]) / 1024
    return wall, peak_mib, hashlib.sha256(out.stdout).hexdigest()[:12]


def main():
    a = argparse.ArgumentParser()
    a.add_argument("yardstick")
    a.add_argument("after")
    a.add_argument("before", nargs="?")
    a.add_argument("--before-lib")
    a.add_argument("--threads", type=int, default=3)
    a.add_argument("--sizes", default="10000,100000")
    a.add_argument("--bars", default="100000,3000")
    a.add_argument("--data", default="/tmp")
    a.add_argument("--wti", default=os.path.join(os.path.dirname(__file__), "..", "..", "data", "wti-daily.csv"))
    o = a.parse_args()
    files = [("WTI", o.wti, 10226)]
    for rows in map(int, o.sizes.split(",")):
        path = os.path.join(o.data, f"walk_{rows}.csv")
        if not os.path.exists(path):
            subprocess.run([o.yardstick, "generate", str(rows), path], check=True)
        files.append((f"walk {rows}", path, rows))
    bars_limits = list(map(int, o.bars.split(",")))
    before_env = dict(os.environ, LD_LIBRARY_PATH=o.before_lib or "")
    print("| file | rows | bars | threads | yardstick s | before s | after s | after ms/bar | after, every bar s | after / yardstick | before peak MiB | after peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for i, (name, path, rows) in enumerate(files):
        limit = bars_limits[min(i, len(bars_limits) - 1)] if i > 0 else rows
        args = ["evaluate", path, "--format", "json"]
        bars = rows
        if rows > limit:  # the newest `limit` bars: walk files hold one bar a day from 1000-01-01
            start = datetime.date(1000, 1, 1) + datetime.timedelta(days=rows - limit)
            args += ["--from", start.isoformat()]
            bars = limit
        for threads in (1, o.threads):
            y = json.loads(subprocess.run([o.yardstick, "profile", path, str(threads)], capture_output=True,
                                          check=True).stdout)["ms"] / 1000
            after = timed([o.after] + args + ["--threads", str(threads)])
            before = timed([o.before] + args + ["--threads", str(threads)], before_env) if o.before else None
            same = "" if not before else (" (same output)" if before[2] == after[2] else " (OUTPUT DIFFERS)")
            # Every bar of a longer file, told from the newest bars' time: a
            # bar's work grows with its history, so about half as much a bar.
            every = after[0] if bars == rows else after[0] / bars * rows / 2
            told = "" if bars == rows else " (told)"
            print(f"| {name} | {rows} | {bars} | {threads} | {y:.2f} | "
                  f"{'-' if not before else f'{before[0]:.1f}'} | {after[0]:.1f}{same} | {after[0] / bars * 1000:.2f} | "
                  f"{every:.0f}{told} | {every / y:.0f}x | {'-' if not before else f'{before[1]:.0f}'} | {after[1]:.0f} |",
                  flush=True)


if __name__ == "__main__":
    main()
