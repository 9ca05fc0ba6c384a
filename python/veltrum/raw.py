"""The library's five routines as it defines them: newest value first.

For hosts porting code written against ``veltrum.h``: the same names, the
same arguments in the same order, the same results bit for bit.  Arrays are
numpy arrays of the exact dtype (float64, or int32 for ``matchCodes``),
C-contiguous; outputs are written in place, as in C.  Unlike the C routines,
these check that every array is long enough for the elements the call reads
and writes, so a wrong count raises ``ValueError`` instead of reaching past
an array.  The GIL is released during each call.

>>> import numpy as np, veltrum.raw as raw
>>> src = np.array([3.0, 1, 4, 1, 5]); out = np.zeros(3)
>>> raw.StochMainOnArrray(src, out, 3, 3)
>>> out
array([66.66666667,  0.        , 75.        ])
"""
from . import _loader
from ._fpu import extended_precision
from ._checks import INT32_MAX, INT32_MIN, address, at_least, c_array, integer, real

import numpy as np

__all__ = ["SeekTemplate", "StochMainOnArrray", "Fatl", "SmoothReverseOnArray", "DATA_fill",
           "FATL_LOOKBACK"]

FATL_LOOKBACK = 12


def StochMainOnArrray(source, destination, count, period, reserved=0):
    """Stochastic oscillator of ``source`` into ``destination`` (both newest first).

    destination[i] = (source[i] - low) * 100 / (high - low) over
    source[i .. i+period-1], or source[i] itself where the window has no
    positive range.

    Parameters
    ----------
    source : numpy.ndarray
        float64, newest first: at least ``count + period - 1`` elements.
    destination : numpy.ndarray
        float64, written at 0 .. count-1; may be ``source`` itself.
    count : int
        Values to write.
    period : int
        Values in each window.
    reserved : int
        Ignored, as in C.

    Returns
    -------
    None
        ``destination`` holds the oscillator.

    Raises
    ------
    TypeError, ValueError
        An array of another dtype or order, or shorter than the call reads or
        writes; a count that is not an integer.

    Examples
    --------
    >>> out = np.empty(1); StochMainOnArrray(np.array([2.0, 1, 3]), out, 1, 3); out
    array([50.])
    """
    count, period = integer("count", count), integer("period", period)
    integer("reserved", reserved)
    c_array("source", source)
    c_array("destination", destination, writable=True)
    if count > 0:
        at_least("source", source, count + period - 1 if period > 0 else count)
        at_least("destination", destination, count)
    _loader.library().StochMainOnArrray(address(source), address(destination), count, period, 0)


def Fatl(source, destination, count, query=0):
    """Twelve-tap filter clamped to 0..100, newest first.

    Writes destination[0 .. count-13] from source[0 .. count-2]; the twelve
    oldest destination elements are left alone.

    Parameters
    ----------
    source : numpy.ndarray or None
        float64, newest first: at least ``count - 1`` elements.
    destination : numpy.ndarray or None
        float64: at least ``count - 12`` elements.
    count : int
        Length of the series.
    query : int
        Nonzero: nothing is read or written, and the arrays may be None.

    Returns
    -------
    int
        ``count - 12``, the values written; 12, the look-back, when ``query``.

    Raises
    ------
    TypeError, ValueError
        An array of another dtype or order, or shorter than the call reads or
        writes, unless ``query``.

    Examples
    --------
    >>> Fatl(None, None, 0, 1)
    12
    """
    count, query = integer("count", count), integer("query", query)
    if query:
        return _loader.library().Fatl(None, None, count, query)
    c_array("source", source)
    c_array("destination", destination, writable=True)
    if count >= 13:
        at_least("source", source, count - 1)
        at_least("destination", destination, count - 12)
    return _loader.library().Fatl(address(source), address(destination), count, 0)


def SmoothReverseOnArray(series, count, period, ascending=0):
    """One-pole smoothing of ``series[0 .. count-1]`` in place (newest first).

    Parameters
    ----------
    series : numpy.ndarray
        float64, smoothed in place: at least ``count`` elements.
    count : int
        Elements to smooth.
    period : float
        Each value becomes 1/period of itself plus (period - 1)/period of
        the smoothed value before it.
    ascending : int
        0 runs from the oldest element (index count-1) to the newest;
        anything else from the newest to the oldest.

    Returns
    -------
    None
        ``series`` holds the smoothed values.

    Raises
    ------
    TypeError, ValueError
        An array of another dtype or order, or shorter than ``count``; a
        ``period`` that is not a number.

    Examples
    --------
    >>> e = np.array([4.0, 2, 0]); SmoothReverseOnArray(e, 3, 2.0, 0); e
    array([2.5, 1. , 0. ])
    """
    count, ascending = integer("count", count), integer("ascending", ascending)
    period = real("period", period)
    c_array("series", series, writable=True)
    if count > 0:
        at_least("series", series, count)
    _loader.library().SmoothReverseOnArray(address(series), count, period, ascending)


def data_fill_source_length(rows, columns, stochPeriod, stochStep, smoothPeriod, smoothStep):
    """Source elements DATA_fill reads (0 when the call does nothing)."""
    if rows <= 0 or columns <= 0:
        return 0
    last_smooth = smoothPeriod + (columns - 1) * smoothStep
    widest_smooth = max(smoothPeriod, last_smooth)
    if last_smooth < 0 or widest_smooth > last_smooth + 1:
        return 0  # refused: nothing is read or written
    scratch = last_smooth + rows
    widest_stoch = max(stochPeriod, stochPeriod + (columns - 1) * stochStep)
    return scratch + widest_stoch - 1 if widest_stoch > 0 else scratch


def DATA_fill(matrix, rows, columns, source, reserved, stochPeriod, stochStep, smoothPeriod,
              smoothStep):
    """Smoothed stochastic matrix of ``source`` (newest first) into ``matrix``.

    Element j + columns * r of ``matrix`` (row r newest first, one column per
    period pair) is the mean over smoothing period S(j) = smoothPeriod +
    j * smoothStep of the raw stochastic values of period P(j) = stochPeriod +
    j * stochStep at positions r .. r+S(j)-1.

    Parameters
    ----------
    matrix : numpy.ndarray
        float64, written: at least ``rows * columns`` elements.
    rows, columns : int
        The matrix's shape.
    source : numpy.ndarray
        float64, newest first: as many elements as the widest pair reads.
    reserved : int
        Ignored, as in C.
    stochPeriod, stochStep, smoothPeriod, smoothStep : int
        The first pair's periods and their steps per pair.

    Returns
    -------
    None
        ``matrix`` holds the rows.

    Raises
    ------
    TypeError, ValueError
        An array of another dtype or order, or shorter than the rows or the
        widest pair need.

    Examples
    --------
    >>> m = np.empty(4); DATA_fill(m, 2, 2, np.array([10.0, 12, 11, 14, 13, 9, 15, 16]),
    ...                            0, 2, 1, 2, 1); m
    array([50.        , 11.11111111, 50.        , 44.44444444])
    """
    args = [integer(n, v) for n, v in zip(
        ("rows", "columns", "reserved", "stochPeriod", "stochStep", "smoothPeriod", "smoothStep"),
        (rows, columns, reserved, stochPeriod, stochStep, smoothPeriod, smoothStep))]
    rows, columns, _, stochPeriod, stochStep, smoothPeriod, smoothStep = args
    c_array("matrix", matrix, writable=True)
    c_array("source", source)
    needed = data_fill_source_length(rows, columns, stochPeriod, stochStep, smoothPeriod,
                                     smoothStep)
    if needed:
        at_least("matrix", matrix, rows * columns)
        at_least("source", source, needed)
    _loader.library().DATA_fill(address(matrix), rows, columns, address(source), 0, stochPeriod,
                                stochStep, smoothPeriod, smoothStep)


def SeekTemplate(matrix, matrixRows, rowStride, templateData, templateRows, templateCols,
                 matchCodes, matchScores, matchCount, columnOffset, firstRow, weightingMode):
    """Template search over a row-major matrix; pushes improvements onto the match list.

    Every start row s from firstRow to matrixRows - templateRows is scored;
    each window better than the call's best so far shifts ``matchCodes`` and
    ``matchScores`` one slot on and writes slot 0 (code s * 65536 +
    columnOffset, 32-bit wrapping; the score rounded to double).  On 32-bit
    Windows the x87 unit runs at 64-bit precision for the call, as the header
    asks of the host, and the caller's setting is restored afterwards.

    Parameters
    ----------
    matrix : numpy.ndarray
        float64, row-major, newest row first.
    matrixRows, rowStride : int
        Rows searched and elements per row.
    templateData : numpy.ndarray
        float64, ``templateRows`` by ``templateCols``, row-major.
    templateRows, templateCols : int
        The template's shape.
    matchCodes : numpy.ndarray
        int32, the match list's codes, updated in place.
    matchScores : numpy.ndarray
        float64, the match list's scores, updated in place.
    matchCount : int
        Slots in the match list.
    columnOffset : int
        The matrix column under the template's first column.
    firstRow : int
        The first start row tried.
    weightingMode : int
        The library's weighting mode (its 32 bits, compared unsigned).

    Returns
    -------
    None
        The match list holds the improvements.

    Raises
    ------
    TypeError, ValueError
        An array of another dtype or order, or shorter than the search reads
        or writes; a search that would read before element 0.

    Examples
    --------
    >>> m = np.array([0, 50, 0, 40, 0, 20, 0, 30, 0, 30.0])
    >>> codes = np.array([111, 222, 333], np.int32); scores = np.array([1.5, 2.5, 3.5])
    >>> SeekTemplate(m, 5, 2, np.array([30.0, 20]), 2, 1, codes, scores, 3, 1, 0, 0)
    >>> codes, scores
    (array([65537,     1,   111], dtype=int32), array([ 7.07106781, 20.        ,  1.5       ]))
    """
    names = ("matrixRows", "rowStride", "templateRows", "templateCols", "matchCount",
             "columnOffset", "firstRow")
    values = [integer(n, v) for n, v in zip(names, (matrixRows, rowStride, templateRows,
                                                    templateCols, matchCount, columnOffset,
                                                    firstRow))]
    matrixRows, rowStride, templateRows, templateCols, matchCount, columnOffset, firstRow = values
    weightingMode = integer("weightingMode", weightingMode, INT32_MIN, 2**32 - 1)
    c_array("matrix", matrix)
    c_array("templateData", templateData)
    c_array("matchCodes", matchCodes, np.int32, writable=True)
    c_array("matchScores", matchScores, writable=True)
    if matchCount > 0:
        at_least("matchCodes", matchCodes, matchCount)
        at_least("matchScores", matchScores, matchCount)
    if firstRow <= matrixRows - templateRows and templateRows > 0 and templateCols > 0:
        at_least("templateData", templateData, templateRows * templateCols)
        corners = [r * rowStride + columnOffset + k for r in (firstRow, matrixRows - 1)
                   for k in (0, templateCols - 1)]
        if min(corners) < 0:
            raise ValueError("matrix: the search reads before element 0 (firstRow, rowStride "
                             "and columnOffset must not be negative)")
        at_least("matrix", matrix, max(corners) + 1)
    if weightingMode > INT32_MAX:
        weightingMode -= 2**32  # the same 32 bits, compared unsigned by the routine
    with extended_precision():
        _loader.library().SeekTemplate(address(matrix), matrixRows, rowStride,
                                       address(templateData), templateRows, templateCols,
                                       address(matchCodes), address(matchScores), matchCount,
                                       columnOffset, firstRow, weightingMode)

