"""Wrong input gives a TypeError or ValueError naming the argument."""
import numpy as np
import pytest

import veltrum

PRICES = np.linspace(10, 20, 200)


@pytest.mark.parametrize("call,error,words", [
    (lambda: veltrum.stoch(PRICES, period=1), ValueError, "period must be at least 2"),
    (lambda: veltrum.stoch(PRICES, period=0), ValueError, "period"),
    (lambda: veltrum.stoch(PRICES, period=2.5), TypeError, "period must be an integer"),
    (lambda: veltrum.stoch(PRICES, period=True), TypeError, "period"),
    (lambda: veltrum.stoch(PRICES, period=2**31), ValueError, "period"),
    (lambda: veltrum.stoch(PRICES, period=10**12), ValueError,
     "period must be at most 2147483647, got 1000000000000"),
    (lambda: veltrum.stoch(PRICES[:13], period=14), ValueError, "close holds 13 values"),
    (lambda: veltrum.stoch([], period=14), ValueError, "close holds 0 values"),
    (lambda: veltrum.stoch(PRICES.reshape(20, 10)), ValueError, "close must be one series"),
    (lambda: veltrum.stoch(3.0), TypeError, "close must be a sequence"),
    (lambda: veltrum.stoch(["1", "2", "3"]), TypeError, "close must hold real numbers"),
    (lambda: veltrum.stoch(PRICES.astype(complex)), TypeError, "close"),
    (lambda: veltrum.stoch(PRICES > 15), TypeError, "close"),
    (lambda: veltrum.stoch("12345"), TypeError, "close must be a sequence"),
    (lambda: veltrum.stoch(None), TypeError, "close"),
    (lambda: veltrum.stoch([[1.0, 2], [3]]), ValueError, "close"),
    (lambda: veltrum.fatl(PRICES[:12]), ValueError, "x holds 12 values"),
    (lambda: veltrum.fatl(PRICES.astype(object)), TypeError, "x"),
    (lambda: veltrum.smooth(PRICES, 0), ValueError, "period must be a finite number"),
    (lambda: veltrum.smooth(PRICES, 0.5), ValueError, "period"),
    (lambda: veltrum.smooth(PRICES, float("nan")), ValueError, "period"),
    (lambda: veltrum.smooth(PRICES, float("inf")), ValueError, "period"),
    (lambda: veltrum.smooth(PRICES, "3"), TypeError, "period must be a number"),
    (lambda: veltrum.smooth([], 3), ValueError, "x holds 0 values"),
    (lambda: veltrum.stoch_matrix(PRICES, columns=0), ValueError, "columns"),
    (lambda: veltrum.stoch_matrix(PRICES, stoch_period=1), ValueError, "stoch_period"),
    (lambda: veltrum.stoch_matrix(PRICES, stoch_step=-1), ValueError, "stoch_step"),
    (lambda: veltrum.stoch_matrix(PRICES, smooth_period=0), ValueError, "smooth_period"),
    (lambda: veltrum.stoch_matrix(PRICES, smooth_step=-2), ValueError, "smooth_step"),
    (lambda: veltrum.stoch_matrix(PRICES, stoch_step=2**30), ValueError, "stoch_step"),
    (lambda: veltrum.stoch_matrix(PRICES[:82]), ValueError, "close holds 82 values"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros((5, 5))), ValueError, "template has 5 columns"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.full((5, 2), np.nan)), ValueError, "template holds NaN"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros((0, 2))), ValueError, "template must have"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros(5)), ValueError, "template must be a table"),
    (lambda: veltrum.search(np.zeros(30), np.zeros((5, 1))), ValueError, "matrix must be a table"),
    (lambda: veltrum.search(np.zeros((4, 4)), np.zeros((5, 2))), ValueError, "matrix has 4 rows"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros((5, 2)), band=3), ValueError, "band"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros((5, 2)), weighting=5), ValueError, "weighting"),
    (lambda: veltrum.search(np.zeros((30, 4)), np.zeros((5, 2)), skip_newest=26), ValueError, "skipping 26"),
])
def test_bad_input_is_named(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_warm_up_only_matrix_is_refused():
    m = veltrum.stoch_matrix(PRICES[:83])  # one row of values
    with pytest.raises(ValueError, match="matrix has 1 rows with values"):
        veltrum.search(m, np.zeros((2, 8)))
