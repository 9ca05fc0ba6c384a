"""The analog job end to end at 10,000, 1,000,000 and 10,000,000 rows of a
seeded random walk, beside an FFT distance profile of the same prices.

Usage: /usr/bin/python3 bench/analogs/bench_analogs.py BUILD_BIN_DIR [ROWS ...]
(files in BUILD_BIN_DIR/../analogs, or in $ANALOGS_DATA; REPEAT runs each, 5)

For each size it writes the CSV file once (veltrum_bench_analogs generate),
then, alternating, REPEAT times each: the engine's stages in a fresh process
(read, matrix, search, statistics, output; page faults and peak memory), the
program `veltrum analogs FILE --format json` (wall time, page faults, peak
memory, its output's digest), the `matrix` command's peak memory, and the
yardstick on the prices in memory.  Medians are printed as a Markdown table.

The yardstick answers "which past windows look like the last 20 values": the
z-normalised Euclidean distance of the last 20 values to every 20-value
window, by FFT (MASS), and the 5 best windows at least 20 apart and apart
from the template.  Plain numpy, one thread.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

REPEAT = int(os.environ.get("REPEAT", "5"))
WINDOW, TOP = 20, 5


def distance_profile_top(prices, m=WINDOW, k=TOP):
    """MASS: distance of the last m values to every m-window, the k best."""
    n = len(prices)
    query = prices[n - m:]
    query = (query - query.mean()) / query.std()
    # Sliding means and deviations from running sums.
    sums = np.concatenate(([0.0], np.cumsum(prices)))
    squares = np.concatenate(([0.0], np.cumsum(prices * prices)))
    mean = (sums[m:] - sums[:-m]) / m
    std = np.sqrt(np.maximum((squares[m:] - squares[:-m]) / m - mean * mean, 0.0))
    # Sliding dot products of the query with every window: a circular
    # convolution of length n, whose entries m-1 .. n-1 wrap nothing.
    dots = np.fft.irfft(np.fft.rfft(prices) * np.fft.rfft(query[::-1], n), n)[m - 1:n]
    with np.errstate(divide="ignore", invalid="ignore"):
        profile = np.sqrt(np.maximum(2 * m * (1 - dots / (m * std)), 0.0))
    profile[~np.isfinite(profile)] = np.inf
    profile[n - 2 * m + 1:] = np.inf  # windows sharing a value with the template
    best = []
    for _ in range(k):
        i = int(np.argmin(profile))
        if not np.isfinite(profile[i]):
            break
        best.append((i, float(profile[i])))
        profile[max(0, i - m + 1):i + m] = np.inf
    return best


def run_child(argv, stdout=subprocess.DEVNULL):
    """Wall time (ms), minor+major faults, peak memory (KiB), output of a child.

    The peak and the faults come from GNU time, the program's own parent: a
    child of this process would count this process's memory as its own
    (Linux keeps the peak across exec, and a fork starts from the parent's).
    """
    with tempfile.NamedTemporaryFile("r") as usage:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M %R %F", "-o", usage.name, *argv], stdout=stdout)
        out = child.stdout.read() if stdout == subprocess.PIPE else b""
        status = child.wait()
        wall = (time.perf_counter() - start) * 1000
        if status != 0:
            raise SystemExit(f"{argv} failed with status {status}")
        peak, minor, major = (int(x) for x in usage.read().split())
    return wall, minor + major, peak, out


def main():
    bin_dir = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [10000, 1000000, 10000000]
    tool = os.path.join(bin_dir, "veltrum_bench_analogs")
    veltrum = os.path.join(bin_dir, "veltrum")
    data_dir = os.environ.get("ANALOGS_DATA", os.path.join(bin_dir, "..", "analogs"))
    os.makedirs(data_dir, exist_ok=True)
    rows_out = []
    for rows in sizes:
        path = os.path.join(data_dir, f"walk_{rows}.csv")
        if not os.path.exists(path):
            subprocess.run([tool, "generate", str(rows), path], check=True)
        prices = pd.read_csv(path, usecols=[1]).iloc[:, 0].to_numpy(dtype=np.float64)
        stages, program, matrix, yard = [], [], [], []
        digests = set()
        for _ in range(REPEAT):
            out = subprocess.run([tool, "stages", path], check=True, capture_output=True).stdout
            stages.append(json.loads(out))
            wall, faults, peak, out = run_child([veltrum, "analogs", path, "--format", "json"],
                                                subprocess.PIPE)
            program.append((wall, faults, peak))
            digests.add(hashlib.sha256(out).hexdigest()[:16])
            start = time.perf_counter()
            best = distance_profile_top(prices)
            yard.append((time.perf_counter() - start) * 1000)
        # The matrix command once: its peak memory (MATRIX_MAX_ROWS skips longer files).
        if rows <= int(os.environ.get("MATRIX_MAX_ROWS", "100000000")):
            matrix.append(run_child([veltrum, "matrix", path])[2])
        med = lambda xs: statistics.median(xs) if xs else float("nan")
        s = {key: med([x[key] for x in stages]) for key in stages[0]}
        y = med(yard)
        rows_out.append({
            "rows": rows, "yardstick_ms": y, "yardstick_best": best,
            "stages": s, "program_ms": med([p[0] for p in program]),
            "program_faults": med([p[1] for p in program]),
            "program_peak_kib": med([p[2] for p in program]),
            "matrix_peak_kib": med(matrix), "report_digests": sorted(digests),
            "search_matrix_kib": (rows - 80 - 3 + 1) * 16 * 8 / 1024,
            "file_kib": os.path.getsize(path) / 1024,
        })
        print(json.dumps(rows_out[-1]), flush=True)

    print(f"\n{REPEAT} runs each, medians; cores: {sorted(os.sched_getaffinity(0))}\n")
    print("| rows | yardstick (FFT profile) | engine in memory | its CPU time | checks | matrix + search "
          "| statistics | read | output | program from CSV | engine faults | engine peak "
          "(/ matrix) | program peak (/ matrix) | `matrix` peak |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows_out:
        s, y = r["stages"], r["yardstick_ms"]
        ratio = lambda ms: f"{ms:.1f} ms ({ms / y:.2f}x)"
        print(f"| {r['rows']:,} | {y:.1f} ms | {ratio(s['engine'])} | {s['engine_cpu']:.0f} ms "
              f"| {s.get('checks', float('nan')):.1f} ms "
              f"| {s['search']:.1f} ms | {s['statistics']:.1f} ms | {s['read']:.1f} ms "
              f"| {s['output']:.2f} ms | {ratio(r['program_ms'])} | {s['engine_faults']:.0f} "
              f"| {s['engine_peak_kib'] / 1024:.0f} MiB ({s['engine_peak_kib'] / r['search_matrix_kib']:.2f}x) "
              f"| {r['program_peak_kib'] / 1024:.0f} MiB ({r['program_peak_kib'] / r['search_matrix_kib']:.2f}x) "
              f"| {r['matrix_peak_kib'] / 1024:.0f} MiB |")

if __name__ == "__main__":
    main()
