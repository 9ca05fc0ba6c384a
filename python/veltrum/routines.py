"""The routines on series in Python's order: oldest value first.

Each function takes a list, a numpy array or a pandas Series, returns the
same length in the same order (a pandas object with the input's index when
the input was pandas), with NaN in the warm-up rows that have no value yet.
The input is never written.  The values are the ``veltrum`` program's, bit
for bit: the library's (see ``veltrum.raw``), with ``stoch`` and
``stoch_matrix`` computed on the series scaled by an exact power of two
where the program scales it, so any price scale gives the true window
extremes.  The package's native library reads the input where it lies;
where only the five-routine library ships (the Windows builds), a reversed
copy feeds it instead, with the same results.  The GIL is released while
the libraries compute.
"""
import numpy as np

from . import _loader
from ._checks import INT32_MAX, address, finite_at_least, integer
from ._convert import (array_input, frame_output, newest_first, newest_first_scratch,
                       series_output)

FATL_LOOKBACK = 12
SEED_MAGNITUDE = 100000.0  # the library's window extremes start from +/- this


def scale_exponent(values):
    """(k, the greatest finite magnitude): k brings that magnitude times 2^k
    into [2^15, 2^16) (0 when there is none), as the program scales a series."""
    # Without a temporary array (a fresh one costs more than the routine).
    greatest = max(np.fmax.reduce(values, initial=0.0), -np.fmin.reduce(values, initial=0.0))
    if greatest == np.inf:  # NaN is left out above, infinities here
        magnitudes = np.abs(values)
        greatest = np.max(magnitudes, initial=0.0, where=magnitudes < np.inf)
    return (16 - int(np.frexp(greatest)[1]) if greatest else 0), float(greatest)


def _stoch_by_copy(values, period):
    """The oscillator, newest first, from a reversed copy and the library alone."""
    lib = _loader.library()
    count = len(values) - period + 1
    buf = newest_first(values)
    k, greatest = scale_exponent(values)
    if greatest < SEED_MAGNITUDE:
        lib.StochMainOnArrray(address(buf), address(buf), count, period, 0)
    else:
        # A window without a positive range passes its scaled value through:
        # the rows that differ between the scales 2^k and 2^(k-1) go back.
        scaled, half = np.ldexp(buf, k), np.ldexp(buf, k - 1)
        for a in (scaled, half):
            lib.StochMainOnArrray(address(a), address(a), count, period, 0)
        flat = scaled[:count].view(np.uint64) != half[:count].view(np.uint64)
        with np.errstate(over="ignore"):  # the rows not taken may overflow
            buf[:count] = np.where(flat, np.ldexp(scaled[:count], -k), scaled[:count])
    buf[count:] = np.nan
    return buf


def _fatl_by_copy(values):
    src = newest_first_scratch(values)
    out = np.empty(len(values))
    written = _loader.library().Fatl(address(src), address(out), len(values), 0)
    out[written:] = np.nan
    return out


def _matrix_by_copy(values, rows, pairs, args):
    src = np.ldexp(newest_first(values), scale_exponent(values)[0])
    out = np.empty((len(values), len(pairs)))
    _loader.library().DATA_fill(address(out), rows, len(pairs), address(src), 0, *args)
    out[rows:] = np.nan
    return out


def _too_short(name, have, need, why):
    if have < need:
        raise ValueError("%s holds %d values; %s needs at least %d" % (name, have, why, need))


def stoch(close, period=14):
    """Stochastic oscillator: where each value lies in the range of the last
    ``period`` values, 0 at the low, 100 at the high.

    Windows without a positive range (a flat stretch) give the value itself,
    as the library does.  Any price scale: as the ``veltrum stoch`` command,
    a series reaching past the library's seeds (+/-100000) is computed
    scaled by a power of two.

    Parameters
    ----------
    close : array_like or pandas.Series
        Prices, oldest first.
    period : int
        Values in each window (at least 2, at most the length of ``close``).

    Returns
    -------
    numpy.ndarray or pandas.Series
        As long as ``close``, in its order (a Series on its index for a
        Series); the first ``period - 1`` rows are NaN.

    Raises
    ------
    TypeError
        ``close`` is not a series of real numbers, or ``period`` not an integer.
    ValueError
        ``close`` is not one-dimensional or shorter than ``period``, or
        ``period`` is below 2.

    Examples
    --------
    >>> import veltrum
    >>> veltrum.stoch([1.0, 5, 3, 1, 4], period=3)
    array([ nan,  nan,  50.,   0., 100.])
    """
    values, index = array_input("close", close, 1)
    period = integer("period", period, 2)
    _too_short("close", len(values), period, "period %d" % period)
    lib = _loader.oldest_first_library()
    if lib is None:
        out = _stoch_by_copy(values, period)
    else:
        out = np.empty(len(values))
        lib.veltrum_oldest_first_stoch(address(values), len(values), period, address(out))
    return series_output(out, index, "stoch%d" % period)


def fatl(x):
    """Twelve-tap low-pass filter, clamped to 0..100 (made for oscillators).

    Each value is formed from itself and the eleven before it.

    Parameters
    ----------
    x : array_like or pandas.Series
        Values, oldest first: at least 13.

    Returns
    -------
    numpy.ndarray or pandas.Series
        As long as ``x``, in its order; the first 12 rows are NaN.

    Raises
    ------
    TypeError
        ``x`` is not a series of real numbers.
    ValueError
        ``x`` is not one-dimensional or holds fewer than 13 values.

    Examples
    --------
    >>> import veltrum
    >>> veltrum.fatl([50.0] * 14)[-1]  # the coefficients sum to a hair below 1
    49.99999999998045
    """
    values, index = array_input("x", x, 1)
    _too_short("x", len(values), FATL_LOOKBACK + 1, "the twelve-tap filter")
    lib = _loader.oldest_first_library()
    if lib is None:
        out = _fatl_by_copy(values)
    else:
        out = np.empty(len(values))
        lib.veltrum_oldest_first_fatl(address(values), len(values), address(out))
    return series_output(out, index, "fatl")


def smooth(x, period, from_newest=False):
    """One-pole smoothing: each value becomes 1/period of itself plus
    (period - 1)/period of the smoothed value before it.

    Parameters
    ----------
    x : array_like or pandas.Series
        Values, oldest first: at least one.
    period : float
        Any finite number of at least 1.
    from_newest : bool
        Run the pass from the newest value back, instead of in time order
        from the oldest.

    Returns
    -------
    numpy.ndarray or pandas.Series
        As long as ``x``, in its order.  No warm-up rows: the first value
        is blended with itself.

    Raises
    ------
    TypeError
        ``x`` is not a series of real numbers, or ``period`` not a number.
    ValueError
        ``x`` is empty or not one-dimensional, or ``period`` is not a
        finite number of at least 1.

    Examples
    --------
    >>> import veltrum
    >>> veltrum.smooth([0.0, 2, 4], period=2)
    array([0. , 1. , 2.5])
    """
    values, index = array_input("x", x, 1)
    period = finite_at_least("period", period, 1)
    _too_short("x", len(values), 1, "smoothing")
    ascending = 1 if from_newest else 0
    lib = _loader.oldest_first_library()
    if lib is None:
        out = newest_first(values)
        _loader.library().SmoothReverseOnArray(address(out), len(out), period, ascending)
    else:
        out = np.empty(len(values))
        lib.veltrum_oldest_first_smooth(address(values), len(values), period, ascending,
                                        address(out))
    return series_output(out, index, "smooth%g" % period)


def pair_periods(columns, stoch_period, stoch_step, smooth_period, smooth_step):
    """Checks the period pairs; returns [(stochastic, smoothing) period of each column]."""
    columns = integer("columns", columns, 1, 65535)
    stoch_period = integer("stoch_period", stoch_period, 2)
    stoch_step = integer("stoch_step", stoch_step, 0)
    smooth_period = integer("smooth_period", smooth_period, 1)
    smooth_step = integer("smooth_step", smooth_step, 0)
    pairs = [(stoch_period + j * stoch_step, smooth_period + j * smooth_step)
             for j in range(columns)]
    if pairs[-1][0] > INT32_MAX or pairs[-1][1] > INT32_MAX:
        raise ValueError("stoch_step, smooth_step: the last column's periods %s pass %d"
                         % (pairs[-1], INT32_MAX))
    return pairs


def stoch_matrix(close, columns=16, stoch_period=5, stoch_step=5, smooth_period=3, smooth_step=0):
    """Smoothed stochastic matrix: one column per period pair.

    Column j is the stochastic oscillator of period ``stoch_period + j *
    stoch_step`` without the flat-window rule (a flat window gives NaN),
    averaged over the last ``smooth_period + j * smooth_step`` rows.  As
    the ``veltrum matrix`` command (and ``analogs``), it is computed on the
    series scaled by a power of two: the same at any price scale.

    Parameters
    ----------
    close : array_like or pandas.Series
        Prices, oldest first.
    columns : int
        Period pairs (1 to 65535).
    stoch_period, stoch_step : int
        Stochastic period of the first pair (at least 2) and its step per
        pair (at least 0).
    smooth_period, smooth_step : int
        Smoothing period of the first pair (at least 1) and its step per
        pair (at least 0).

    Returns
    -------
    numpy.ndarray or pandas.DataFrame
        (n, columns), oldest row first; a DataFrame on the input's index,
        columns named ``stoch<P>_smooth<S>``, for pandas input.  Rows before
        every column has a value are NaN.

    Raises
    ------
    TypeError
        ``close`` is not a series of real numbers, or a period not an integer.
    ValueError
        A period out of range, or ``close`` too short for the widest pair.

    Examples
    --------
    >>> import veltrum
    >>> m = veltrum.stoch_matrix([16.0, 15, 9, 13, 14, 11, 12, 10], columns=2,
    ...                          stoch_period=2, stoch_step=1, smooth_period=2, smooth_step=1)
    >>> m[-2:]
    array([[50.        , 44.44444444],
           [50.        , 11.11111111]])
    """
    values, index = array_input("close", close, 1)
    pairs = pair_periods(columns, stoch_period, stoch_step, smooth_period, smooth_step)
    widest_stoch, widest_smooth = pairs[-1]
    n = len(values)
    _too_short("close", n, widest_stoch + widest_smooth,
               "stochastic period %d smoothed over %d" % pairs[-1])
    rows = n - widest_stoch - widest_smooth + 1
    width = len(pairs)
    if rows * width > INT32_MAX:
        raise ValueError("close: %d rows x %d columns make too large a matrix" % (rows, width))
    args = (stoch_period, stoch_step, smooth_period, smooth_step)
    lib = _loader.oldest_first_library()
    if lib is None:
        out = _matrix_by_copy(values, rows, pairs, args)
    else:
        out = np.empty((n, width))
        lib.veltrum_oldest_first_matrix(address(values), n, width, *args, address(out))
    return frame_output(out, index, ["stoch%d_smooth%d" % p for p in pairs])
