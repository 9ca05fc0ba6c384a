"""The analogs of many price files on a Dask cluster.

Each worker reads its files and runs the search itself (the workers import
``veltrum`` and load the libraries on their own); only file paths, settings
and the result tables cross the network.

    from dask.distributed import Client, LocalCluster
    import veltrum.dask

    client = Client(LocalCluster(n_workers=2))   # or Client("tcp://scheduler:8786")
    found = veltrum.dask.analogs_of_files("prices/", client, K=5, horizons=(5, 20))
    print(found.analogs.groupby("file").score.min())
    print(found.errors)     # the files refused, each with the program's message

    judged = veltrum.dask.evaluate_files("prices/", client, horizons=(5, 20), step=5)
    print(judged.summary[judged.summary.figure == "hit_rate"])
    print(judged.errors)    # likewise: a one-line error for each file not evaluated
"""
import ctypes
import dataclasses
import functools
import glob
import os

import numpy as np
import pandas as pd

from . import _loader
from ._checks import address
from .analog_search import analogs, check_settings
from .evaluate import evaluate


@dataclasses.dataclass(eq=False)  # tables do not compare to one truth value
class FolderReport:
    """The analogs of every file that was searched, and the files that were not.

    Attributes
    ----------
    analogs, moves, base_rate : pandas.DataFrame
        The tables of ``AnalogReport`` over every file searched, a ``file``
        column first.
    errors : pandas.DataFrame
        One row per file that was not: ``file``, and ``error``, the one-line
        message the ``veltrum`` program gives for it.
    """

    analogs: pd.DataFrame
    moves: pd.DataFrame
    base_rate: pd.DataFrame
    errors: pd.DataFrame

    def __repr__(self):
        return "<FolderReport: %d analogs in %d files, %d files refused>" % (
            len(self.analogs), self.analogs["file"].nunique(), len(self.errors))


@functools.lru_cache(maxsize=None)
def _reader():
    lib = _loader.analogs_library()
    p = ctypes.c_void_p
    lib.veltrum_analogs_read.argtypes = [ctypes.c_char_p, ctypes.c_char_p, p, p, p,
                                         ctypes.c_size_t]
    lib.veltrum_analogs_read.restype = p
    lib.veltrum_analogs_file_series.argtypes = [p, p, p, p, ctypes.c_size_t]
    lib.veltrum_analogs_file_series.restype = None
    lib.veltrum_analogs_file_free.argtypes = [p]
    lib.veltrum_analogs_file_free.restype = None
    return lib


def read_prices(path, column=None):
    """A CSV file's prices, read by the ``veltrum`` program's own reader
    (``veltrum analogs FILE [--column COLUMN]``).

    Parameters
    ----------
    path : str or os.PathLike
        The CSV file.
    column : str, optional
        The value column; else ``Price``, else ``Close``, else the only one
        beside the date column (names in any case).

    Returns
    -------
    pandas.Series
        The prices, oldest first, on a ``Date`` index, named for their column.

    Raises
    ------
    ValueError
        The program refuses the file: its one-line message.
    """
    lib = _reader()
    length, width = ctypes.c_int64(), ctypes.c_size_t()
    error = ctypes.create_string_buffer(1024)
    handle = lib.veltrum_analogs_read(os.fsencode(path),
                                      column.encode() if column else None,
                                      ctypes.byref(length), ctypes.byref(width), error,
                                      len(error))
    if not handle:
        raise ValueError(error.value.decode(errors="replace"))
    try:
        dates = np.zeros(length.value, "S%d" % max(width.value, 1))
        values = np.empty(length.value)
        name = ctypes.create_string_buffer(1024)
        lib.veltrum_analogs_file_series(handle, address(dates), address(values), name,
                                        len(name))
    finally:
        lib.veltrum_analogs_file_free(handle)
    index = pd.DatetimeIndex(pd.to_datetime(dates[::-1].astype(str)), name="Date")
    return pd.Series(values[::-1], index=index, name=name.value.decode(errors="replace"))


def analogs_of_file(path, column=None, **settings):
    """The analogs of one file: a Dask task of ``analogs_of_files``.

    Parameters
    ----------
    path : str
        The CSV file.
    column : str, optional
        As for ``read_prices``.
    **settings
        As for ``veltrum.analogs``.

    Returns
    -------
    tuple of pandas.DataFrame, or str
        (analogs, moves, base_rate), each with a ``file`` column first; or
        the file's one-line error as the ``veltrum`` program words it.
    """
    try:
        prices = read_prices(path, column)
        report = analogs(prices, **settings)
    except ValueError as e:
        message = str(e)
        # The engine's data errors name the series; the program names the file.
        if message.startswith("series: "):
            message = "%s: %s" % (path, message[len("series: "):])
        return message
    tables = (report.analogs, report.moves, report.base_rate)
    for t in tables:
        t.insert(0, "file", path)
    return tables


def analogs_of_files(paths, client, column=None, **settings):
    """Runs ``veltrum.analogs`` on every CSV file of ``paths``, one task per
    file on a Dask cluster.

    Parameters
    ----------
    paths : str, os.PathLike or list of them
        A folder (its ``*.csv`` files), or a list of files; readable where
        the workers run.
    client : distributed.Client or str
        The cluster's client, or its scheduler's address.
    column : str, optional
        As for ``read_prices``.
    **settings
        As for ``veltrum.analogs``.

    Returns
    -------
    FolderReport
        The tables of every file searched; a file that cannot be read or
        searched gives its row in ``errors``.

    Raises
    ------
    TypeError, ValueError
        Settings out of range, before any task; no CSV file in ``paths``.
    """
    check_settings(**settings)
    return FolderReport(*map_files(analogs_of_file, paths, client, "search", column, settings))


def map_files(task, paths, client, verb, column, settings):
    """Runs ``task`` on every CSV file of ``paths``, one Dask task per file.

    Parameters
    ----------
    task : callable
        ``task(path, column=, **settings)``: three tables or the file's
        one-line error.
    paths : str, os.PathLike or list of them
        A folder (its ``*.csv`` files), or a list of files.
    client : distributed.Client or str
        The cluster's client, or its scheduler's address.
    verb : str
        What the task does, for the message when there is no file.
    column : str or None
        Passed to each task.
    settings : dict
        Passed to each task.

    Returns
    -------
    list of pandas.DataFrame
        The three tables over every file, then the ``errors`` table.

    Raises
    ------
    ValueError
        No CSV file in ``paths``.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = sorted(glob.glob(os.path.join(os.fspath(paths), "*.csv")))
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("paths: no CSV file to %s" % verb)
    own_client = not hasattr(client, "map")
    if own_client:
        from distributed import Client
        client = Client(client)
    try:
        results = client.gather(client.map(task, paths, column=column, pure=False, **settings))
    finally:
        if own_client:
            client.close()
    done = [r for r in results if not isinstance(r, str)]
    errors = pd.DataFrame({"file": [p for p, r in zip(paths, results) if isinstance(r, str)],
                           "error": [r for r in results if isinstance(r, str)]})
    tables = [pd.concat([r[i] for r in done], ignore_index=True) if done
              else pd.DataFrame({"file": []}) for i in range(3)]
    return tables + [errors]


@dataclasses.dataclass(eq=False)  # tables do not compare to one truth value
class FolderEvaluation:
    """The walk-forward of every file evaluated, and the files that were not.

    Attributes
    ----------
    summary, records, analog_ends : pandas.DataFrame
        The tables of ``EvaluationReport`` over every file evaluated, a
        ``file`` column first.
    errors : pandas.DataFrame
        One row per file that was not: ``file``, and its one-line ``error``.
    """

    summary: pd.DataFrame
    records: pd.DataFrame
    analog_ends: pd.DataFrame
    errors: pd.DataFrame

    def __repr__(self):
        return "<FolderEvaluation: %d files evaluated, %d refused>" % (
            self.summary["file"].nunique(), len(self.errors))


def evaluate_file(path, column=None, **settings):
    """The walk-forward of one file: a Dask task of ``evaluate_files``.

    Parameters
    ----------
    path, column
        As for ``analogs_of_file``.
    **settings
        As for ``veltrum.evaluate``.

    Returns
    -------
    tuple of pandas.DataFrame, or str
        (summary, records, analog_ends), each with a ``file`` column first;
        or the one-line error that stopped it.
    """
    try:
        prices = read_prices(path, column)  # its errors name the file already
    except ValueError as e:
        return str(e)
    try:
        report = evaluate(prices, **settings)
    except Exception as e:  # noqa: BLE001 -- any failure of one file is that file's answer
        lines = str(e).strip().splitlines() or [type(e).__name__]
        return "%s: %s" % (path, lines[0])
    tables = (report.summary, report.records, report.analog_ends)
    for t in tables:
        t.insert(0, "file", path)
    return tables


def evaluate_files(paths, client, column=None, **settings):
    """Runs ``veltrum.evaluate`` on every CSV file of ``paths``, one task
    per file on a Dask cluster.

    Parameters
    ----------
    paths, client, column
        As for ``analogs_of_files``.
    **settings
        As for ``veltrum.evaluate``.

    Returns
    -------
    FolderEvaluation
        The tables of every file evaluated; a file that fails gives its
        one-line error in ``errors``.

    Raises
    ------
    ValueError
        No CSV file in ``paths``.
    """
    return FolderEvaluation(*map_files(evaluate_file, paths, client, "evaluate", column, settings))
