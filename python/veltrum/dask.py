"""The analogs of many price files on a Dask cluster.

Each worker reads its files and runs the search itself (the workers import
``veltrum`` and load the libraries on their own); only file paths, settings
and the result tables cross the network.

    from dask.distributed import Client, LocalCluster
    import veltrum.dask

    client = Client(LocalCluster(n_workers=2))   # or Client("tcp://scheduler:8786")
    found = veltrum.dask.analogs_of_files("prices/", client, K=5, horizons=(5, 20))
    print(found.analogs.groupby("file").score.min())
"""
import glob
import os

import pandas as pd

from .analog_search import analogs


class FolderReport:
    """The tables of ``AnalogReport`` for every file, one ``file`` column first:
    ``analogs``, ``moves``, ``base_rate``."""

    def __init__(self, analogs, moves, base_rate):
        self.analogs, self.moves, self.base_rate = analogs, moves, base_rate

    def __repr__(self):
        return "<FolderReport: %d analogs in %d files>" % (len(self.analogs),
                                                            self.analogs["file"].nunique())


def read_prices(path, column=None):
    """A CSV file's prices, oldest first, indexed by its ``Date`` column: the
    column ``column``, else ``Price``, else ``Close``, else the only other one."""
    frame = pd.read_csv(path, index_col="Date", parse_dates=True)
    if column is None:
        named = [c for c in ("Price", "Close") if c in frame.columns]
        if not named and len(frame.columns) != 1:
            raise ValueError("%s: which column? none is Price or Close, and there are %d"
                             % (path, len(frame.columns)))
        column = named[0] if named else frame.columns[0]
    return frame[column].sort_index()


def analogs_of_file(path, column=None, **settings):
    """(analogs, moves, base_rate) tables of one file, each with its path."""
    try:
        report = analogs(read_prices(path, column), **settings)
    except ValueError as e:
        raise ValueError("%s: %s" % (path, e)) from None
    tables = (report.analogs, report.moves, report.base_rate)
    for t in tables:
        t.insert(0, "file", path)
    return tables


def analogs_of_files(paths, client, column=None, **settings):
    """Runs ``veltrum.analogs`` (``settings`` as there) on every CSV file of
    ``paths`` -- a folder (its ``*.csv`` files), or a list of files --
    one task per file on the Dask ``client`` (a ``distributed.Client`` or a
    scheduler's address).  The paths must be readable where the workers run.
    Returns a ``FolderReport``."""
    if isinstance(paths, (str, os.PathLike)):
        paths = sorted(glob.glob(os.path.join(os.fspath(paths), "*.csv")))
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("paths: no CSV file to search")
    own_client = not hasattr(client, "map")
    if own_client:
        from distributed import Client
        client = Client(client)
    try:
        futures = client.map(analogs_of_file, paths, column=column, pure=False, **settings)
        results = client.gather(futures)
    finally:
        if own_client:
            client.close()
    return FolderReport(*(pd.concat([r[i] for r in results], ignore_index=True)
                          for i in range(3)))
