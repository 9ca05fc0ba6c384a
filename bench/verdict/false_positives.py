"""How often the verdict finds skill where there is none: twenty settings (the
horizons 3, 6, .., 60) in one run of `veltrum evaluate` on each of many
seeded random walks, counted before and after Holm's adjustment.  A
statistical check on many runs, too slow for the test command.

Usage: false_positives.py VELTRUM [SEEDS [RESAMPLES]]  (with 100 tests, Holm can reject
only when 2 / (1 + RESAMPLES) < 0.05 / 100: RESAMPLES above 4000)
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd

veltrum, seeds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 40
resamples = sys.argv[3] if len(sys.argv) > 3 else "5000"
horizons = ",".join(str(h) for h in range(3, 61, 3))
runs = unadjusted = adjusted = 0
with tempfile.TemporaryDirectory() as scratch:
    for seed in range(seeds):
        rng = np.random.default_rng(seed)
        days = pd.bdate_range("1990-01-01", periods=3000)
        prices = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, len(days))))
        path = os.path.join(scratch, "walk.csv")
        pd.DataFrame({"Date": days.strftime("%Y-%m-%d"), "Price": prices}).to_csv(path, index=False)
        doc = json.loads(subprocess.run([veltrum, "evaluate", path, "-H", horizons, "--step", "3",
                                         "--resamples", resamples, "--seed", str(seed), "--threads", "3", "--format", "json"],
                                        check=True, capture_output=True, text=True).stdout)
        better = lambda y, p: y[p] is not None and y[p] < 0.05 and y["rank_correlation"]["difference"] > 0
        runs += 1
        unadjusted += any(better(y, "p") for s in doc["summary"] for y in s["yardsticks"])
        adjusted += any(better(y, "adjusted_p") for s in doc["summary"] for y in s["yardsticks"])
print(f"{runs} random walks, {doc['many_tests']['tests']} tests each: some yardstick beaten in "
      f"{unadjusted} unadjusted, {adjusted} after Holm ({100 * (runs - adjusted) / runs:.0f}% say no skill)")
