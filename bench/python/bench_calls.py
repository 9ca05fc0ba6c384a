"""Call overhead of the Python package: each routine on 100 and on 1,000,000
values, timed from C (call_timing, same library file, same data) and from
Python in one run, as a ratio to C.  ``C`` writes into one result array made
beforehand; ``C new`` into a new one per call, made as numpy makes it (what
a Python function that returns a new array cannot avoid).

    cmake --preset bench && cmake --build --preset bench
    /usr/bin/python3 bench/python/bench_calls.py [BUILD_DIR]

``raw`` is veltrum.raw (newest first, into an array made beforehand: the C
call's own work); ``python`` is the oldest-first function (the input read in
place by the package's native library, a new output array, NaN warm-up
rows), as a ratio to ``C`` and to ``C new``;
``by copy`` the same function fed by a reversed copy of the whole input,
as where only the five-routine library ships (and as before the native
entries).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "bench"))
os.environ["VELTRUM_LIBRARY"] = os.path.join(BUILD, "src", "libveltrum.so.1")
os.environ["VELTRUM_ANALOGS_LIBRARY"] = os.path.join(BUILD, "python", "libveltrum_analogs.so.1")
sys.path.insert(0, os.path.join(REPO, "python"))

import veltrum  # noqa: E402
import veltrum.raw as raw  # noqa: E402
from veltrum import _loader  # noqa: E402

BATCHES = 7


def best_per_call(call, iterations):
    best = float("inf")
    for _ in range(BATCHES):
        start = time.perf_counter()
        for _ in range(iterations):
            call()
        best = min(best, (time.perf_counter() - start) / iterations)
    return best


def from_c(path, routine, iterations, *new):
    out = subprocess.run([os.path.join(BUILD, "bin", "veltrum_call_timing"), path, routine,
                          str(iterations), str(BATCHES), *new], check=True, capture_output=True,
                         text=True).stdout
    return float(out)


def by_copy(oldest_first, call):
    """The oldest-first function fed by a reversed copy of the whole series:
    the package's path where only the five-routine library ships."""
    def run():
        saved = _loader.oldest_first_library
        _loader.oldest_first_library = lambda: None
        try:
            call(oldest_first)
        finally:
            _loader.oldest_first_library = saved
    return run


def calls(oldest_first):
    newest_first = oldest_first[::-1].copy()
    n = len(newest_first)
    out = np.empty(n * 16)
    stoch14 = lambda x: veltrum.stoch(x, 14)  # noqa: E731
    smooth3 = lambda x: veltrum.smooth(x, 3)  # noqa: E731
    return {
        "stoch14": (lambda: raw.StochMainOnArrray(newest_first, out, n - 13, 14),
                    lambda: stoch14(oldest_first), by_copy(oldest_first, stoch14)),
        "fatl": (lambda: raw.Fatl(newest_first, out, n, 0), lambda: veltrum.fatl(oldest_first),
                 by_copy(oldest_first, veltrum.fatl)),
        "smooth3": (lambda: raw.SmoothReverseOnArray(out, n, 3.0, 0),
                    lambda: veltrum.smooth(oldest_first, 3), by_copy(oldest_first, smooth3)),
        "matrix": (lambda: raw.DATA_fill(out, n - 82, 16, newest_first, 0, 5, 5, 3, 0),
                   lambda: veltrum.stoch_matrix(oldest_first),
                   by_copy(oldest_first, veltrum.stoch_matrix)),
    }


def main():
    rng = np.random.default_rng(2026)
    print("%-8s %9s %11s %11s %11s %6s %11s %6s %6s %11s %6s" % (
        "routine", "values", "C", "C new", "raw", "ratio", "python", "ratio", "/new",
        "by copy", "ratio"))
    for n, iterations in ((100, 20000), (1_000_000, 5)):
        prices = 50 + np.cumsum(rng.standard_normal(n))
        with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
            prices[::-1].tofile(f)
        try:
            for routine, (raw_call, python_call, copy_call) in calls(prices).items():
                # C, then Python, twice over, the best of each: load from
                # elsewhere on the machine only ever lengthens a batch.
                c = c_new = r = p = k = float("inf")
                for _ in range(2):
                    c = min(c, from_c(f.name, routine, iterations))
                    c_new = min(c_new, from_c(f.name, routine, iterations, "new"))
                    r = min(r, best_per_call(raw_call, iterations))
                    p = min(p, best_per_call(python_call, iterations))
                    k = min(k, best_per_call(copy_call, iterations))
                print("%-8s %9d %9.3g s %9.3g s %9.3g s %5.2fx %9.3g s %5.2fx %5.2fx %9.3g s %5.2fx"
                      % (routine, n, c, c_new, r, r / c, p, p / c, p / c_new, k, k / c))
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    main()
