"""Template search over a stochastic matrix, oldest row first."""
import numpy as np

from . import _loader
from ._fpu import extended_precision
from ._checks import address, integer
from ._convert import array_input, table

# Start rows per library call: relative rows stay below 2**15, so each
# position code gives its row back exactly, whatever the matrix's length.
_CHUNK_ROWS = 32768


def _leading_nan_rows(values):
    """Rows at the top (oldest) that are NaN throughout: a matrix's warm-up."""
    empty = np.isnan(values).all(axis=1)
    return len(values) if empty.all() else int(np.argmin(empty))


def _best(lib, matrix, template, band, skip_newest, weighting):
    """(start row newest first, score) of the best window at one band, or (-1, NaN)."""
    rows, stride = matrix.shape
    window, width = template.shape
    best_row, best_score = -1, np.nan
    code = np.zeros(1, np.int32)
    score = np.zeros(1)
    for first in range(skip_newest, rows - window + 1, _CHUNK_ROWS):
        last = min(first + _CHUNK_ROWS - 1, rows - window)
        score[0] = np.nan
        lib.SeekTemplate(address(matrix) + first * stride * 8, last - first + window, stride,
                         address(template), window, width, address(code), address(score), 1,
                         band, 0, weighting)
        # Chunks come newest first: an equal score keeps the newer window.
        if not np.isnan(score[0]) and not best_score <= score[0]:
            best_score = float(score[0])
            best_row = first + ((int(code[0]) - band) % 2**32 >> 16)
    return best_row, best_score


def search(matrix, template, band=None, weighting=0, skip_newest=0):
    """Best match of ``template`` in ``matrix`` at each band of columns.

    A window's score is the root-mean-square difference from the template
    (weighted as the library defines); the best is the lowest, the newest
    among equal scores.

    Parameters
    ----------
    matrix : array_like or pandas.DataFrame
        (n, columns), oldest row first, such as ``stoch_matrix`` returns
        (its NaN warm-up rows at the top are left out).
    template : array_like
        (R, W), oldest row first, without NaN.
    band : int, optional
        Lay the template over columns ``band .. band + W - 1`` only; every
        band when None.
    weighting : int
        The library's weighting mode, 0 to 4; 0 every cell alike.
    skip_newest : int
        The newest windows not tried (for instance the template's own place).

    Returns
    -------
    pandas.DataFrame or numpy.recarray
        One row per band: ``band``, ``start`` and ``end`` (the window's
        oldest and newest row: index labels for a pandas matrix, else
        positions) and ``score``.  A band with no window of numeric score
        has end -1 (None for a pandas matrix) and a NaN score.

    Raises
    ------
    TypeError
        A table not of real numbers, or a setting not an integer.
    ValueError
        A table of the wrong shape, a template with NaN or wider than the
        matrix, a setting out of range, or too few rows with values.

    Examples
    --------
    >>> import numpy as np, veltrum
    >>> m = np.array([[50.0], [40], [20], [30], [30]])[::-1]
    >>> veltrum.search(m, [[20.0], [30]])
    rec.array([(0, 2, 3, 7.07106781)], ...
    """
    values, index = array_input("matrix", matrix, 2)
    tmpl, _ = array_input("template", template, 2)
    if np.isnan(tmpl).any():
        raise ValueError("template holds NaN: every score would be NaN")
    window, width = tmpl.shape
    columns = values.shape[1]
    if window < 1 or width < 1:
        raise ValueError("template must have at least one row and one column, got shape %s"
                         % (tmpl.shape,))
    if width > columns:
        raise ValueError("template has %d columns, matrix only %d" % (width, columns))
    weighting = integer("weighting", weighting, 0, 4)
    skip_newest = integer("skip_newest", skip_newest, 0)
    bands = range(columns - width + 1) if band is None else [
        integer("band", band, 0, columns - width)]
    start = _leading_nan_rows(values)
    usable = len(values) - start
    if usable - skip_newest < window:
        raise ValueError("matrix has %d rows with values; a %d-row template after skipping %d "
                         "needs at least %d" % (usable, window, skip_newest, window + skip_newest))
    newest_first = values[start:][::-1].copy()
    tmpl_newest_first = tmpl[::-1].copy()
    lib = _loader.library()
    with extended_precision():
        found = [_best(lib, newest_first, tmpl_newest_first, b, skip_newest, weighting)
                 for b in bands]
    ends = np.array([len(values) - 1 - row if row >= 0 else -1 for row, _ in found])
    starts = np.where(ends >= 0, ends - window + 1, -1)
    if index is not None:
        starts = [index[i] if i >= 0 else None for i in starts]
        ends = [index[i] if i >= 0 else None for i in ends]
    return table({"band": np.array(list(bands)), "start": starts, "end": ends,
                  "score": np.array([s for _, s in found])}, index is not None)
