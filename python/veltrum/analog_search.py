"""Historical analogs: the ``veltrum analogs`` search, through the program's
own engine (the libveltrum_analogs library), on a series in memory."""
import ctypes
import functools
import inspect
import numbers

import numpy as np

from . import _loader
from ._fpu import extended_precision
from ._checks import address, integer, real
from ._convert import table
from ._dates import SeriesDates, prices_and_dates

_LONGEST_PERIOD = 1000000
_STATS = np.dtype([("count", "i8"), ("rose", "i8"), ("percent_count", "i8"),
                   ("median", "f8"), ("q1", "f8"), ("q3", "f8"),
                   ("percent_median", "f8"), ("percent_q1", "f8"), ("percent_q3", "f8")])


class _Settings(ctypes.Structure):
    _fields_ = [("window", ctypes.c_int32), ("count", ctypes.c_int32),
                ("horizons", ctypes.c_void_p), ("horizon_count", ctypes.c_int32),
                ("width", ctypes.c_int32), ("template_band", ctypes.c_int32),
                ("weighting", ctypes.c_int32), ("exclude", ctypes.c_int32),
                ("as_of", ctypes.c_char_p)] + [
        (name, ctypes.c_int32) for name in
        ("columns", "stoch_period", "stoch_step", "smooth_period", "smooth_step",
         "similarity")] + [("vol_weight", ctypes.c_double)]

_SIMILARITIES = ("stoch", "stoch+vol", "shape")


class _Sizes(ctypes.Structure):
    _fields_ = [("days", ctypes.c_int64), ("windows", ctypes.c_int64),
                ("bands", ctypes.c_int32), ("scale_exponent", ctypes.c_int32),
                ("analogs", ctypes.c_int32), ("horizons", ctypes.c_int32),
                ("path_length", ctypes.c_int32), ("exclude", ctypes.c_int32)]


@functools.lru_cache(maxsize=None)
def _engine():
    lib = _loader.analogs_library()
    p = ctypes.c_void_p
    lib.veltrum_analogs_find.argtypes = [p, ctypes.c_size_t, p, ctypes.c_int64, ctypes.POINTER(_Settings), p,
                                         ctypes.c_size_t]
    lib.veltrum_analogs_find.restype = p
    lib.veltrum_analogs_check.argtypes = [ctypes.POINTER(_Settings), p, ctypes.c_size_t]
    lib.veltrum_analogs_check.restype = ctypes.c_int32
    lib.veltrum_analogs_sizes.argtypes = [p, ctypes.POINTER(_Sizes)]
    lib.veltrum_analogs_table.argtypes = [p] * 9
    lib.veltrum_analogs_summary.argtypes = [p] * 4
    lib.veltrum_analogs_free.argtypes = [p]
    for name in ("sizes", "table", "summary", "free"):
        getattr(lib, "veltrum_analogs_" + name).restype = None
    return lib


class AnalogReport:
    """What ``analogs`` found.

    - ``analogs``: one row per analog, best first: ``rank``, ``start`` and
      ``end`` (its first and last day), ``band`` (first period pair where it
      matched), ``periods`` (that band's stochastic/smoothing periods),
      ``score`` (lower is closer), ``entry`` (the price on ``end``);
    - ``moves``: one row per analog and horizon: ``rank``, ``horizon``,
      ``exit_date``, ``exit``, ``change`` (in the series' units) and
      ``percent`` (NaN unless the entry price is above zero);
    - ``base_rate``: one row per horizon and group (``analogs``, or
      ``history``: every day whose outcome is known): ``count``, ``rose``,
      ``median``, ``q1``, ``q3`` of the change, and the same of the percent;
    - ``paths``: (analogs, R + longest horizon) prices from each analog's
      first day on;
    - ``days``, ``windows``, ``bands``, ``scale_exponent``, ``settings``.

    Tables are pandas DataFrames when pandas is installed, else numpy record
    arrays.
    """

    def __repr__(self):
        return "<AnalogReport: %d analogs of %d days, horizons %s>" % (
            len(self.analogs), self.days, list(self.settings["horizons"]))


def _checked_settings(settings, horizons):
    """The settings as the engine takes them; out-of-range values are refused
    here, each naming its argument, before the engine is called."""
    limits = {"R": (1, 10000), "K": (1, 100000), "weighting": (0, 4), "exclude": (0, 100000),
              "columns": (1, 4096), "stoch_period": (2, _LONGEST_PERIOD),
              "stoch_step": (0, _LONGEST_PERIOD), "smooth_period": (1, _LONGEST_PERIOD),
              "smooth_step": (0, _LONGEST_PERIOD)}
    checked = {k: integer(k, settings[k], *limits[k]) for k in limits}
    columns = checked["columns"]
    checked["W"] = integer("W", settings["W"], 1, columns)
    checked["template_band"] = integer("template_band", settings["template_band"], 0,
                                       columns - checked["W"])
    for first, step in (("stoch_period", "stoch_step"), ("smooth_period", "smooth_step")):
        last = checked[first] + (columns - 1) * checked[step]
        if last > _LONGEST_PERIOD:
            raise ValueError("%s, %s: the last column's period %d passes %d"
                             % (first, step, last, _LONGEST_PERIOD))
    similarity = settings["similarity"]
    if not isinstance(similarity, str):
        raise TypeError("similarity must be a string, not %s" % type(similarity).__name__)
    if similarity not in _SIMILARITIES:
        raise ValueError("similarity must be one of %s, got %r" % (", ".join(_SIMILARITIES), similarity))
    checked["similarity"] = similarity
    checked["vol_weight"] = real("vol_weight", settings["vol_weight"])
    if not 0 <= checked["vol_weight"] <= 1:
        raise ValueError("vol_weight must be between 0 and 1, got %r" % settings["vol_weight"])
    if isinstance(horizons, (numbers.Integral, np.integer)):
        horizons = (horizons,)
    hz = np.array([integer("horizons", h, 1, 10000) for h in horizons], np.int32)
    if not len(hz):
        raise ValueError("horizons must hold at least one horizon")
    return checked, hz


def _engine_settings(settings, horizons, as_of=None):
    """(the engine's settings, the checked settings, horizons); ``as_of`` is
    the engine's text of it, or None."""
    settings, hz = _checked_settings(settings, horizons)
    fields = {"R": "window", "K": "count", "W": "width"}
    c = _Settings(**{fields.get(k, k): v for k, v in settings.items() if k != "similarity"})
    c.similarity = _SIMILARITIES.index(settings["similarity"])
    c.horizons, c.horizon_count = address(hz), len(hz)
    c.as_of = as_of.encode() if as_of else None
    error = ctypes.create_string_buffer(1024)
    if not _engine().veltrum_analogs_check(ctypes.byref(c), error, len(error)):
        raise ValueError(error.value.decode(errors="replace"))
    return c, settings, hz


def check_settings(**settings):
    """Raises as ``analogs`` would for these settings, without a series."""
    bound = inspect.signature(analogs).bind(None, **settings)
    bound.apply_defaults()
    a = bound.arguments
    if a["as_of"] is not None:
        SeriesDates.of("as_of", [a["as_of"]])
    _engine_settings({k: a[k] for k in _SETTING_NAMES}, a["horizons"])


_SETTING_NAMES = ("R", "K", "W", "template_band", "weighting", "exclude", "columns",
                  "stoch_period", "stoch_step", "smooth_period", "smooth_step", "similarity",
                  "vol_weight")


def _band_text(first, step, j, width):
    a, b = first + j * step, first + (j + width - 1) * step
    return str(a) if a == b else "%d-%d" % (a, b)


def analogs(series, R=20, K=5, horizons=(20,), W=8, template_band=0, weighting=0, exclude=0,
            as_of=None, columns=16, stoch_period=5, stoch_step=5, smooth_period=3, smooth_step=0,
            dates=None, similarity="stoch", vol_weight=0.5):
    """The K historical windows of R days that look most like the newest R
    days, and what the price did after each.

    The same search and figures as ``veltrum analogs`` (same engine): the
    matrix has ``columns`` period pairs (stochastic ``stoch_period + j *
    stoch_step``, smoothing ``smooth_period + j * smooth_step``); the
    template is the newest R rows of the W pairs from ``template_band``,
    laid over every band of W pairs; analogs are at least ``exclude`` bars
    apart (0: R) and each has every horizon's outcome; ``as_of`` (a date or
    timestamp) answers as if the series ended then.  Every setting is checked
    here, each error naming its argument, before the engine is called.

    ``similarity``: ``"stoch"`` the smoothed stochastic matrix;
    ``"stoch+vol"`` the same with each period's realised volatility rank
    beside it, ``vol_weight`` (0 to 1) its share of the squared score;
    ``"shape"`` the z-normalised Euclidean distance of the R prices (no
    bands: ``band`` 0, ``periods`` "-").

    ``series``: prices oldest first, a pandas Series with dates or
    timestamps (intraday bars) as its index, or numbers with ``dates``.
    Returns an ``AnalogReport``.

    >>> import pandas as pd, veltrum
    >>> wti = pd.read_csv("data/wti-daily.csv", index_col="Date", parse_dates=True)["Price"]
    >>> r = veltrum.analogs(wti, R=20, K=5, horizons=(5, 20))
    >>> r.analogs[["start", "end", "periods", "score"]].round(2)  # doctest: +NORMALIZE_WHITESPACE
       start        end   periods  score
    0 1996-07-15 1996-08-09  10-45/3  14.78
    ...
    """
    values, index, checked = prices_and_dates(series, dates)
    as_of_text, as_of = (None, None) if as_of is None else checked.bound("as_of", as_of, True)
    c, settings, hz = _engine_settings(
        dict(R=R, K=K, W=W, template_band=template_band, weighting=weighting, exclude=exclude,
             columns=columns, stoch_period=stoch_period, stoch_step=stoch_step,
             smooth_period=smooth_period, smooth_step=smooth_step, similarity=similarity,
             vol_weight=vol_weight), horizons, as_of_text)
    error = ctypes.create_string_buffer(1024)
    lib = _engine()
    text = np.ascontiguousarray(checked.text[::-1])
    prices = values[::-1].copy()
    with extended_precision():
        handle = lib.veltrum_analogs_find(address(text), text.itemsize, address(prices),
                                          len(prices), ctypes.byref(c), error, len(error))
    if not handle:
        raise ValueError("series: " + error.value.decode(errors="replace"))
    try:
        return _report(lib, handle, index if index is not None else checked.shown, settings,
                       as_of)
    finally:
        lib.veltrum_analogs_free(handle)


def _report(lib, handle, dates, settings, as_of):
    size = _Sizes()
    lib.veltrum_analogs_sizes(handle, ctypes.byref(size))
    n, h = size.analogs, size.horizons
    row, band = np.zeros(n, np.int64), np.zeros(n, np.int32)
    score, entry = np.zeros(n), np.zeros(n)
    exit_, change, percent = (np.zeros((n, h)) for _ in range(3))
    paths = np.zeros((n, size.path_length))
    lib.veltrum_analogs_table(handle, *map(address, (row, band, score, entry, exit_, change,
                                                     percent, paths)))
    horizon = np.zeros(h, np.int32)
    ours, history = np.zeros(h, _STATS), np.zeros(h, _STATS)
    lib.veltrum_analogs_summary(handle, address(horizon), address(ours), address(history))

    end = size.days - 1 - row  # the series used is the oldest `days` rows
    window = settings["R"]
    r = AnalogReport()
    r.days, r.windows, r.bands = size.days, size.windows, size.bands
    r.scale_exponent = size.scale_exponent
    r.settings = dict(settings, horizons=tuple(int(x) for x in horizon), exclude=size.exclude,
                      as_of=as_of)
    rank = np.arange(1, n + 1)
    r.analogs = table({
        "rank": rank, "start": dates[end - window + 1], "end": dates[end], "band": band,
        "periods": ["-" if settings["similarity"] == "shape" else
                    "%s/%s" % (_band_text(settings["stoch_period"], settings["stoch_step"], b,
                                          settings["W"]),
                               _band_text(settings["smooth_period"], settings["smooth_step"], b,
                                          settings["W"])) for b in band],
        "score": score, "entry": entry})
    r.moves = table({
        "rank": np.repeat(rank, h), "horizon": np.tile(horizon, n),
        "exit_date": dates[(end[:, None] + horizon[None, :]).ravel()],
        "exit": exit_.ravel(), "change": change.ravel(), "percent": percent.ravel()})
    both = np.concatenate([ours, history])
    r.base_rate = table(dict({"horizon": np.tile(horizon, 2),
                              "group": ["analogs"] * h + ["history"] * h},
                             **{f: both[f] for f in _STATS.names}))
    r.paths = paths
    return r
