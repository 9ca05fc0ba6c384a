"""veltrum.raw: the library's routines newest first, on worked examples
with known values, and refusing every array too short for its call."""
import numpy as np
import pytest

import veltrum.raw as raw
from conftest import assert_same_bits, nan_with_payload

GUARD = 1234.5  # around every output: the call must leave it alone


def guarded(n, fill=np.nan):
    a = np.full(n + 2, GUARD)
    a[1:-1] = fill
    return a


def test_stoch_worked_example_and_guards():
    out = guarded(3)
    raw.StochMainOnArrray(np.array([3.0, 1, 4, 1, 5]), out[1:-1], 3, 3, reserved=77)
    assert_same_bits(out, [GUARD, 200 / 3, 0.0, 75.0, GUARD])


def test_stoch_flat_window_copies_the_value_bit_for_bit():
    src = np.array([nan_with_payload(0x77), -0.0, -0.0])
    out = np.zeros(3)
    raw.StochMainOnArrray(src, out, 3, 1)
    assert_same_bits(out, src)


def test_fatl_query_and_short_counts():
    assert raw.Fatl(None, None, -5, 1) == 12
    out = guarded(12, 7.0)
    assert raw.Fatl(np.zeros(12), out[1:-1], 12, 0) == 0
    assert_same_bits(out[1:-1], np.full(12, 7.0))


def test_fatl_impulse():
    src = np.zeros(40)
    src[20] = 100.0
    out = guarded(40, -1.0)
    assert raw.Fatl(src, out[1:-1], 40, 0) == 28
    assert out[1 + 20] == 100 * 0.515629315549
    assert out[1 + 16] == 0.0 and out[1 + 9] == 0.0
    assert_same_bits(out[1 + 28:], np.r_[np.full(12, -1.0), GUARD])


@pytest.mark.parametrize("ascending,expected", [(0, [2.5, 1.0, 0.0]), (1, [4.0, 3.0, 1.5])])
def test_smooth_worked_example(ascending, expected):
    e = np.array([GUARD, 4.0, 2, 0, GUARD])
    raw.SmoothReverseOnArray(e[1:-1], 3, 2.0, ascending)
    assert_same_bits(e, [GUARD] + expected + [GUARD])


def test_data_fill_worked_example():
    m = guarded(4)
    raw.DATA_fill(m[1:-1], 2, 2, np.array([10.0, 12, 11, 14, 13, 9, 15, 16, GUARD]), 5, 2, 1, 2, 1)
    np.testing.assert_allclose(m[1:-1], [50, 100 / 9, 50, 400 / 9], rtol=1e-15)
    assert m[0] == GUARD and m[-1] == GUARD


@pytest.mark.parametrize("mode,codes,scores", [
    (0, [65537, 1, 111], [50**0.5, 20.0, 1.5]),
    (1, [3 * 65536 + 1, 65537, 1], [50**0.5, 200**0.5, 1000**0.5]),
    (2, [65537, 1, 111], [200**0.5, 40.0, 1.5]),
    (-1, [65537, 1, 111], [50**0.5, 20.0, 1.5]),
    (2**32 - 1, [65537, 1, 111], [50**0.5, 20.0, 1.5]),
])
def test_seek_template_worked_example(mode, codes, scores):
    matrix = np.array([[0, 50], [0, 40], [0, 20], [0, 30], [0, 30.0]])
    c = np.array([111, 222, 333], np.int32)
    s = np.array([1.5, 2.5, 3.5])
    raw.SeekTemplate(matrix, 5, 2, np.array([30.0, 20]), 2, 1, c, s, 3, 1, 0, mode)
    assert c.tolist() == codes
    assert_same_bits(s, scores)


M = np.zeros(10)
I32 = np.zeros(3, np.int32)


@pytest.mark.parametrize("call,error,words", [
    (lambda: raw.StochMainOnArrray(np.zeros(5), np.zeros(3), 3, 4), ValueError, "source"),
    (lambda: raw.StochMainOnArrray(np.zeros(5), np.zeros(2), 3, 3), ValueError, "destination"),
    (lambda: raw.StochMainOnArrray(np.zeros(5, np.float32), np.zeros(3), 3, 3), TypeError, "source"),
    (lambda: raw.StochMainOnArrray([1.0, 2, 3], np.zeros(3), 1, 3), TypeError, "source"),
    (lambda: raw.StochMainOnArrray(np.zeros(5), np.zeros(6)[::2], 3, 3), ValueError, "C-contiguous"),
    (lambda: raw.StochMainOnArrray(np.zeros(5), np.zeros(3), 2**31, 3), ValueError, "count"),
    (lambda: raw.StochMainOnArrray(np.zeros(5), np.zeros(3), 3.0, 3), TypeError, "count"),
    (lambda: raw.Fatl(np.zeros(12), np.zeros(1), 14, 0), ValueError, "source"),
    (lambda: raw.Fatl(np.zeros(13), np.zeros(1), 14, 0), ValueError, "destination"),
    (lambda: raw.SmoothReverseOnArray(np.zeros(2), 3, 2.0, 0), ValueError, "series"),
    (lambda: raw.SmoothReverseOnArray(np.zeros(3), 3, "2", 0), TypeError, "period"),
    (lambda: raw.DATA_fill(np.zeros(4), 2, 2, np.zeros(6), 0, 2, 1, 2, 1), ValueError, "source"),
    (lambda: raw.DATA_fill(np.zeros(3), 2, 2, np.zeros(7), 0, 2, 1, 2, 1), ValueError, "matrix"),
    (lambda: raw.SeekTemplate(M, 6, 2, M, 2, 1, I32, np.zeros(3), 3, 0, 0, 0), ValueError, "matrix"),
    (lambda: raw.SeekTemplate(M, 5, 2, M, 2, 1, I32, np.zeros(2), 3, 0, 0, 0), ValueError, "matchScores"),
    (lambda: raw.SeekTemplate(M, 5, 2, M, 2, 1, np.zeros(3), np.zeros(3), 3, 0, 0, 0), TypeError, "matchCodes"),
    (lambda: raw.SeekTemplate(M, 5, 2, M, 2, 1, I32, np.zeros(3), 3, -1, 0, 0), ValueError, "before element 0"),
    (lambda: raw.SeekTemplate(M, 5, 2, M[:1], 2, 1, I32, np.zeros(3), 3, 0, 0, 0), ValueError, "templateData"),
])
def test_arrays_too_short_or_of_the_wrong_kind_are_refused(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_refused_periods_read_nothing():
    # A negative last smoothing period: the library does nothing, so no source is needed.
    m = np.full(4, GUARD)
    raw.DATA_fill(m, 2, 2, np.zeros(1), 0, 2, 1, 1, -2)
    assert_same_bits(m, np.full(4, GUARD))
