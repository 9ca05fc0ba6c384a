"""Veltrum: exact numeric routines for the technical analysis of price series.

Series go in and come out oldest value first, as numpy arrays, lists or
pandas objects (pandas in, pandas out, with the input's index):

>>> import veltrum
>>> veltrum.stoch([3.0, 1, 4, 1, 5, 9, 2, 6], period=3)
array([        nan,         nan,  100.        ,   0.        ,  100.        ,
        100.        ,   0.        ,  57.14285714])

``veltrum.raw`` holds the library's routines as it defines them (newest
value first, in place); ``veltrum.analogs`` runs the ``veltrum`` program's
analog search and ``veltrum.evaluate`` its walk-forward against the base
rate; ``veltrum.dask`` runs them over many series on a cluster.
"""
from ._loader import LibraryNotFoundError
from .routines import fatl, smooth, stoch, stoch_matrix
from .template_search import search
from . import raw
from .analog_search import AnalogReport, analogs
from .evaluate import EvaluationReport, evaluate

__version__ = "1.0.0"
__all__ = ["stoch", "stoch_matrix", "fatl", "smooth", "search", "analogs", "AnalogReport",
           "evaluate", "EvaluationReport", "raw", "LibraryNotFoundError"]
