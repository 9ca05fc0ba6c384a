"""The GIL is released while the library computes: another thread's Python
code keeps its pace through a long call.  A pace, not a speed-up, so that a
loaded machine (or an engine that itself runs on every core) cannot fail it."""
import threading
import time

import numpy as np
import pytest

import veltrum

# Long enough (a few tenths of a second) that the other thread gets many turns.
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
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return results


def turns_until(done):
    """Turns of a bare loop until `done` is set: how much of the interpreter
    this thread gets meanwhile."""
    turns = 0
    while not done.is_set():
        turns += 1
    return turns


def turns_during(work):
    """Turns of the loop while `work` runs on another thread, and the
    seconds `work` took, timed by that thread."""
    done = threading.Event()
    seconds = []

    def run():
        begin = time.perf_counter()
        work()
        seconds.append(time.perf_counter() - begin)
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    turns = turns_until(done)
    worker.join()
    return turns, seconds[0]


@pytest.mark.parametrize("name", CALLS)
def test_other_threads_run_during_a_call(name):
    call = CALLS[name]
    call()  # warm: the library loaded, the memory paged in
    # The loop's pace with a sleeping thread beside it (a sleep lets go of
    # the GIL), then beside the call.  A call that held the GIL would leave
    # the loop only the moments its Python parts give up (a few percent).
    alone, alone_seconds = turns_during(lambda: time.sleep(0.3))
    turns, seconds = turns_during(call)
    share = (turns / seconds) / (alone / alone_seconds)
    print("%s: %.2f s, the other thread ran at %.0f%% of its pace" % (name, seconds, 100 * share))
    assert seconds > 0.05, "the call is too short to tell (%.3f s)" % seconds
    assert share > 0.25


def test_threads_give_the_same_values():
    a, b = run_threads(CALLS["stoch"], 2)
    np.testing.assert_array_equal(a.view(np.uint64), b.view(np.uint64))
