"""From Python inputs (oldest value first) to the library's arrays, and back."""
import sys
import threading

import numpy as np

from ._checks import INT32_MAX


def _pandas():
    # pandas is optional: an input can only be a pandas object once pandas is loaded.
    return sys.modules.get("pandas")


def _numeric(name, values):
    if values.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers, not dtype %s" % (name, values.dtype))
    return values.astype(np.float64, copy=False)


def _pandas_values(name, x, pd):
    dtypes = list(x.dtypes) if isinstance(x, pd.DataFrame) else [x.dtype]
    if all(isinstance(d, np.dtype) for d in dtypes):
        return x.to_numpy()
    if not all(pd.api.types.is_numeric_dtype(d) and not pd.api.types.is_bool_dtype(d)
               for d in dtypes):
        raise TypeError("%s must hold real numbers, not dtype %s" % (name, dtypes[0]))
    return x.to_numpy(dtype=np.float64, na_value=np.nan)  # nullable dtypes: NA becomes NaN


def array_input(name, x, ndim):
    """(float64 array, pandas index or None).

    A C-contiguous float64 numpy array, or such values of a pandas object,
    are used as they are (no copy); other inputs are converted."""
    pd = _pandas()
    index = None
    if pd is not None and isinstance(x, (pd.Series, pd.DataFrame)):
        index = x.index
        values = _pandas_values(name, x, pd)
    elif isinstance(x, np.ndarray):
        values = x
    else:
        if isinstance(x, (str, bytes, dict)) or not hasattr(x, "__len__"):
            raise TypeError("%s must be a sequence of numbers (list, numpy array or pandas "
                            "object), not %s" % (name, type(x).__name__))
        try:
            values = np.asarray(x)
        except ValueError as e:  # ragged nested lists
            raise ValueError("%s: %s" % (name, e)) from None
    values = np.ascontiguousarray(_numeric(name, values))  # a reversed view is copied
    if values.ndim != ndim:
        what = "one series (one-dimensional)" if ndim == 1 else "a table (two-dimensional)"
        raise ValueError("%s must be %s, got shape %s" % (name, what, values.shape))
    if len(values) > INT32_MAX:
        raise ValueError("%s holds %d rows; the library takes at most %d" % (name, len(values),
                                                                               INT32_MAX))
    return values, index


def newest_first(values):
    """A C-contiguous copy, newest value first (the input is never written)."""
    return values[::-1].copy()


_scratch = threading.local()
_SCRATCH_LIMIT = 1 << 22  # doubles kept per thread between calls (32 MiB)


def newest_first_scratch(values):
    """The values newest first in a buffer of this thread's, reused from call
    to call, for inputs the library only reads.  A fresh copy each call would
    be memory that the allocator hands back to the system when the call
    ends and must fault in again at the next: for large series that costs
    more than the routine."""
    n = len(values)
    buf = getattr(_scratch, "buffer", None)
    if buf is None or len(buf) < n:
        buf = np.empty(n)
        if n <= _SCRATCH_LIMIT:
            _scratch.buffer = buf
    out = buf[:n]
    np.copyto(out, values[::-1])
    return out


def series_output(newest_first_values, index, name):
    """The values back in the input's order, as a pandas Series when it was one."""
    values = newest_first_values[::-1]
    if index is None:
        return values
    return _pandas().Series(values, index=index, name=name, copy=False)


def frame_output(newest_first_rows, index, columns):
    rows = newest_first_rows[::-1]
    if index is None:
        return rows
    return _pandas().DataFrame(rows, index=index, columns=columns, copy=False)


def _pandas_table(columns):
    try:
        import pandas as pd
    except ImportError:
        return None
    return pd.DataFrame(columns)


def table(columns, as_pandas=True):
    """A pandas DataFrame when ``as_pandas`` and pandas can be loaded, else a
    numpy record array; ``columns`` maps names to equal-length sequences."""
    frame = _pandas_table(columns) if as_pandas else None
    if frame is not None:
        return frame
    return np.rec.fromarrays([np.asarray(v) for v in columns.values()], names=list(columns))
