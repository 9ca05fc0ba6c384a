"""The GIL is released while the library computes: two threads on a long
call finish in clearly less than twice the time of one."""
import threading
import time

import numpy as np
import pytest

import veltrum

# Long enough (a few tenths of a second) that thread start-up is noise.
PRICES = 50 + np.cumsum(np.random.default_rng(7).standard_normal(1_000_000))
DAYS = np.datetime64("1800-01-01") + np.arange(150_000)
CALLS = {
    "stoch": lambda: veltrum.stoch(PRICES, 4000),
    "stoch_matrix": lambda: veltrum.stoch_matrix(PRICES, columns=8, stoch_period=500,
                                                 stoch_step=400),
    "analogs": lambda: veltrum.analogs(PRICES[:150_000] - PRICES[:150_000].min() + 10,
                                       dates=DAYS, columns=32, W=16).analogs,
}


def run_threads(call, threads):
    results = [None] * threads

    def work(i):
        results[i] = call()

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return time.perf_counter() - start, results


@pytest.mark.parametrize("name", CALLS)
def test_two_threads_run_in_parallel(name):
    call = CALLS[name]
    run_threads(call, 1)  # warm: the library loaded, the memory paged in
    # Alternating rounds, the best of each: other load on the machine
    # lengthens some rounds, never shortens one.
    one, two = [], []
    for _ in range(4):
        one.append(run_threads(call, 1)[0])
        two.append(run_threads(call, 2)[0])
    one, two = min(one), min(two)
    ratio = two / one
    print("%s: one thread %.3f s, two threads %.3f s, ratio %.2f" % (name, one, two, ratio))
    assert one > 0.05, "the call is too short to measure (%.3f s)" % one
    assert ratio < 1.6


def test_threads_give_the_same_values():
    _, (a, b) = run_threads(CALLS["stoch"], 2)
    np.testing.assert_array_equal(a.view(np.uint64), b.view(np.uint64))
