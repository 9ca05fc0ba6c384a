"""The oldest-first routines: the library's values bit for bit (against
veltrum.raw and against the veltrum program's output, at any price scale),
the native entries against the plain reversed-copy reference, the input's
order and index kept, the input never written."""
import io
import os
import subprocess

import numpy as np
import pytest

import veltrum
import veltrum.raw as raw
from conftest import CLI, DATA, assert_same_bits, bits, nan_with_payload
from veltrum import _loader, routines
from veltrum._convert import array_input


def raw_stoch(x, period):
    out = np.full(len(x), np.nan)
    raw.StochMainOnArrray(x[::-1].copy(), out, len(x) - period + 1, period)
    return out[::-1]


def raw_fatl(x):
    out = np.full(len(x), np.nan)
    raw.Fatl(x[::-1].copy(), out, len(x), 0)
    return out[::-1]


def raw_smooth(x, period, ascending):
    e = x[::-1].copy()
    raw.SmoothReverseOnArray(e, len(e), period, ascending)
    return e[::-1]


def raw_matrix(x, columns, p, ps, s, ss):
    rows = len(x) - (p + (columns - 1) * ps) - (s + (columns - 1) * ss) + 1
    m = np.full((len(x), columns), np.nan)
    raw.DATA_fill(m, rows, columns, x[::-1].copy(), 0, p, ps, s, ss)
    return m[::-1]


# The plain references of the scaled routines: a reversed copy of the whole
# series, scaled with numpy, through veltrum.raw's library.
def reference_stoch(x, period):
    return routines._stoch_by_copy(np.asarray(x, np.float64), period)[::-1]


def reference_matrix(x, *args):
    x = np.asarray(x, np.float64)
    pairs = routines.pair_periods(*args)
    rows = len(x) - pairs[-1][0] - pairs[-1][1] + 1
    return routines._matrix_by_copy(x, rows, pairs, args[1:])[::-1]


CASES = [
    ("stoch14", lambda x: veltrum.stoch(x, period=14), lambda x: reference_stoch(x, 14)),
    ("stoch250", lambda x: veltrum.stoch(x, 250), lambda x: reference_stoch(x, 250)),
    ("stoch2", lambda x: veltrum.stoch(x, 2), lambda x: reference_stoch(x, 2)),
    ("stoch700", lambda x: veltrum.stoch(x, 700), lambda x: reference_stoch(x, 700)),
    ("fatl", veltrum.fatl, raw_fatl),
    ("smooth", lambda x: veltrum.smooth(x, 3), lambda x: raw_smooth(x, 3.0, 0)),
    ("smooth-from-newest", lambda x: veltrum.smooth(x, 2.5, from_newest=True),
     lambda x: raw_smooth(x, 2.5, 1)),
    ("matrix", veltrum.stoch_matrix, lambda x: reference_matrix(x, 16, 5, 5, 3, 0)),
    ("matrix-steps", lambda x: veltrum.stoch_matrix(x, 4, 7, 3, 2, 2),
     lambda x: reference_matrix(x, 4, 7, 3, 2, 2)),
    ("matrix-short", lambda x: veltrum.stoch_matrix(x, 2, 2, 1, 1, 0),
     lambda x: reference_matrix(x, 2, 2, 1, 1, 0)),
]
KINDS = {
    "numpy": lambda x: x,
    "list": lambda x: x.tolist(),
    "pandas": lambda x: __import__("pandas").Series(x),
}


@pytest.fixture(scope="module")
def huge():
    """Prices far past the seeds, with flat windows (passed through, scaled
    back), ties, values either side of 100000, subnormals, NaN payloads,
    infinities and signed zeros, longer than one block of the native entries."""
    rng = np.random.default_rng(77)
    x = 1e7 * np.exp(np.cumsum(0.01 * rng.standard_normal(20000)))
    x[500:530] = x[500]
    x[9000:9400] = np.round(x[9000:9400] / 1e6) * 1e6
    x[4096:4110] = [99999.99, 100000.0, 100000.0000001, 5e-324, -5e-324, 2.5e-310, -0.0, 0.0,
                    nan_with_payload(0x77), np.inf, -np.inf, 1e308, -1e308, 3.0]
    return x


@pytest.fixture(scope="module")
def long():
    """More rows than one run of the native matrix entry, past the seeds."""
    rng = np.random.default_rng(78)
    return 1e6 * np.exp(np.cumsum(0.002 * rng.standard_normal(140000)))


DATA_KINDS = ["wti", "hostile", "huge", "long"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,call,oracle", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("data", DATA_KINDS)
def test_bit_for_bit_with_the_reference(data, name, call, oracle, kind, request):
    x = np.asarray(request.getfixturevalue(data), dtype=np.float64)
    before = bits(x).copy()
    got = call(KINDS[kind](x))
    assert_same_bits(np.asarray(got), oracle(x))
    assert_same_bits(x, before.view(np.float64))  # the input is untouched


@pytest.mark.parametrize("name,call,oracle", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("data", DATA_KINDS)
def test_by_copy_where_only_the_five_routines_ship(data, name, call, oracle, request,
                                                   monkeypatch):
    x = np.asarray(request.getfixturevalue(data), dtype=np.float64)
    expected = np.asarray(call(x))
    monkeypatch.setattr(_loader, "oldest_first_library", lambda: None)
    assert_same_bits(np.asarray(call(x)), expected)


BLOCK = 16384  # outputs per block of the native oscillator


def laced(n, seed, specials, lookback):
    """Prices in tenths (ties) around 60, around 0 (rounding gives +0.0 and
    -0.0) or around the seeds, with the specials at random places and on the
    first and last values of blocks."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.choice([60.0, 0.0, 99990.0]) + np.cumsum(rng.standard_normal(n) / 10), 1)
    edges = [i + d for i in range(lookback, n, BLOCK) for d in (-1, 0, 1)]
    where = np.concatenate([rng.choice(n, size=min(n, 6), replace=False),
                            rng.choice(edges, size=min(len(edges), 2))]) % n
    x[where] = rng.choice(specials, size=len(where))
    return x


LACES = {  # the values that send a block of the native oscillator back to the library
    "clean": [1.5],
    "zeros": [0.0, -0.0],
    "nan": [nan_with_payload(0x1), nan_with_payload(0xBEEF, sign=1), np.nan],
    "infinite": [np.inf, -np.inf],
    "seeds": [100000.0, -100000.0, 99999.99999999999, np.nextafter(-100000.0, 0)],
    "beyond": [100000.5, -3e7, 1e300, 5e-324],
}


@pytest.mark.parametrize("lace", LACES)
@pytest.mark.parametrize("period", [2, 3, 4, 5, 7, 8, 9, 13, 14, 16, 17])
def test_oscillator_read_in_place_against_the_reversed_copy(period, lace):
    """Every length around the vectors' and the blocks' edges; a flat stretch
    and ties in every series; the specials only in some blocks."""
    for n in sorted({period, period + 7, period + 8, period + 40, BLOCK + period - 2,
                     BLOCK + period + 9, 2 * BLOCK + period - 1, 3 * BLOCK + period + 23}):
        x = laced(n, 1000 * period + n, LACES[lace], period - 1)
        x[n // 3:n // 3 + period + 2] = x[n // 3]
        assert_same_bits(veltrum.stoch(x, period), reference_stoch(x, period))
        if lace == "clean":
            assert_same_bits(veltrum.stoch(-x, period), reference_stoch(-x, period))


@pytest.mark.parametrize("lace", LACES)
def test_filters_read_in_place_against_the_reversed_copy(lace):
    for n in (1, 2, 12, 13, 14, 20, 21, 45, BLOCK + 11, 3 * BLOCK + 17):
        x = laced(n, n, LACES[lace], 0) * np.ldexp(1.0, n % 7 - 3)
        if n >= 13:
            assert_same_bits(veltrum.fatl(x), raw_fatl(x))
        for period, ascending in ((1, 0), (3, 0), (2.5, 1), (1e300, 0), (7, 1)):
            assert_same_bits(veltrum.smooth(x, period, from_newest=bool(ascending)),
                             raw_smooth(x, float(period), ascending))


def test_in_range_series_are_the_raw_routines_bits(wti):
    """The scale changes no bit: in range, the raw routines' values."""
    x = wti.to_numpy()
    assert_same_bits(veltrum.stoch(x, 14), raw_stoch(x, 14))
    assert_same_bits(veltrum.stoch_matrix(x), raw_matrix(x, 16, 5, 5, 3, 0))
    assert_same_bits(veltrum.stoch_matrix(x, 4, 7, 3, 2, 2), raw_matrix(x, 4, 7, 3, 2, 2))


@pytest.mark.parametrize("k", [-20, -1, 1, 7, 14, 30, 200])
def test_any_power_of_two_scale(wti, k):
    """Windows with a range give the same bits at every scale; flat ones the
    value itself, in the series' units."""
    x = wti.to_numpy().copy()
    x[100:120] = x[100]
    scaled = np.ldexp(x, k)
    k14 = np.asarray(veltrum.stoch(x, 14))
    got = np.asarray(veltrum.stoch(scaled, 14))
    flat = np.asarray(raw_stoch(x, 14)) == x  # flat windows pass the value through
    flat[:13] = False
    assert flat.any()
    assert_same_bits(got[~flat], k14[~flat])
    assert_same_bits(got[flat], scaled[flat])
    assert_same_bits(veltrum.stoch_matrix(scaled), veltrum.stoch_matrix(x))


@pytest.mark.skipif(not os.path.exists(CLI), reason="the veltrum program is not built")
@pytest.mark.parametrize("args,call", [
    (["stoch", "--period", "14"], lambda s: veltrum.stoch(s, 14)),
    (["matrix"], veltrum.stoch_matrix),
    (["fatl"], veltrum.fatl),
    (["smooth", "--period", "4"], lambda s: veltrum.smooth(s, 4)),
    (["smooth", "--period", "4", "--newest-first"], lambda s: veltrum.smooth(s, 4, True)),
])
@pytest.mark.parametrize("scale", [1, 10000, 2.0**40, 3e300])
def test_same_values_and_dates_as_the_veltrum_program(wti, args, call, scale, tmp_path):
    pd = pytest.importorskip("pandas")
    wti = wti * scale
    path = tmp_path / "prices.csv"
    wti.to_csv(path, float_format="%.17g")
    printed = subprocess.run([CLI, args[0], str(path)] + args[1:], check=True,
                             capture_output=True, text=True).stdout
    expected = pd.read_csv(io.StringIO(printed), index_col="Date", parse_dates=True,
                           float_precision="round_trip")
    got = call(wti).dropna(how="all")
    got = got.to_frame() if got.ndim == 1 else got
    assert list(got.index) == list(expected.index)
    assert_same_bits(got.to_numpy(), expected.to_numpy())


def test_pandas_keeps_index_name_and_order():
    pd = pytest.importorskip("pandas")
    s = pd.Series([5.0, 3, 8, 1, 9, 2], index=list("qwerty"), name="close")
    out = veltrum.stoch(s, period=3)
    assert isinstance(out, pd.Series) and list(out.index) == list("qwerty")
    assert out.name == "stoch3"
    np.testing.assert_array_equal(out.to_numpy(), [np.nan, np.nan, 100, 0, 100, 1 / 8 * 100])
    m = veltrum.stoch_matrix(s, columns=2, stoch_period=2, stoch_step=1, smooth_period=1)
    assert isinstance(m, pd.DataFrame) and list(m.index) == list("qwerty")
    assert list(m.columns) == ["stoch2_smooth1", "stoch3_smooth1"]


def test_float64_input_is_used_without_a_copy():
    pd = pytest.importorskip("pandas")
    x = np.arange(10.0)
    assert array_input("x", x, 1)[0] is x
    assert np.shares_memory(array_input("x", pd.Series(x), 1)[0], x)


def test_other_numbers_are_converted():
    expected = veltrum.stoch(np.array([1.0, 5, 3, 1, 4]), 3)
    for x in ([1, 5, 3, 1, 4], np.array([1, 5, 3, 1, 4], np.int16),
              np.array([1, 5, 3, 1, 4], np.float32), (1, 5, 3, 1, 4)):
        assert_same_bits(veltrum.stoch(x, 3), expected)


def test_nullable_pandas_values_become_nan():
    pd = pytest.importorskip("pandas")
    s = pd.Series([1.0, None, 3.0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13], dtype="Float64")
    out = veltrum.fatl(s)
    assert out.iloc[-1] == 0.0  # the NaN in the window clamps to 0


def test_chained_calls_read_each_others_output():
    x = np.cumsum(np.random.default_rng(3).standard_normal(500)) + 100
    chained = veltrum.smooth(veltrum.fatl(veltrum.stoch(x, 14))[25:], 4)
    by_hand = raw_smooth(raw_fatl(raw_stoch(x, 14))[25:], 4.0, 0)
    assert_same_bits(chained, by_hand)
