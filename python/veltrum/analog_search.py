"""Historical analogs: the ``veltrum analogs`` search, through the program's
own engine (the libveltrum_analogs library), on a series in memory."""
import ctypes
import dataclasses
import functools
import inspect
import numbers

import numpy as np

from . import _loader
from ._fpu import extended_precision
from ._checks import address, integer, real
from ._convert import table
from ._dates import checked_dates, prices_and_dates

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
         "similarity")] + [("vol_weight", ctypes.c_double), ("keep_profile", ctypes.c_int32)]

_SIMILARITIES = ("stoch", "stoch+vol", "shape", "returns")
_ON_PRICES = ("shape", "returns")  # no matrix, no period bands


class _Sizes(ctypes.Structure):
    _fields_ = [("bars", ctypes.c_int64), ("windows", ctypes.c_int64),
                ("bands", ctypes.c_int32), ("scale_exponent", ctypes.c_int32),
                ("analogs", ctypes.c_int32), ("horizons", ctypes.c_int32),
                ("path_length", ctypes.c_int32), ("exclude", ctypes.c_int32),
                ("windows_scored", ctypes.c_int64), ("profile_rows", ctypes.c_int64)]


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
    lib.veltrum_analogs_scores.argtypes = [p] * 3
    lib.veltrum_analogs_profile.argtypes = [p] * 3
    lib.veltrum_analogs_free.argtypes = [p]
    for name in ("sizes", "table", "summary", "scores", "profile", "free"):
        getattr(lib, "veltrum_analogs_" + name).restype = None
    return lib


@dataclasses.dataclass(eq=False)  # tables do not compare to one truth value
class AnalogReport:
    """What ``analogs`` found.

    Tables are pandas DataFrames when pandas is installed, else numpy record
    arrays.  Their dates are the series' index labels (or ``dates``).

    Attributes
    ----------
    analogs : table
        One row per analog, best first, named as the program's CSV:
        ``rank``, ``start_date`` and ``end_date`` (its first and last bar),
        ``band`` (the first period pair where it matched), ``periods`` (that
        band's stochastic/smoothing periods), ``score`` (lower is closer),
        ``entry`` (the price on ``end_date``), ``percentile`` (the percent of
        the scored windows at or below its score) and ``median_score``; then
        ``start`` and ``end``, the former names of ``start_date`` and
        ``end_date``.
    moves : table
        One row per analog and horizon, named as the program's JSON:
        ``rank``, ``horizon``, ``date`` (the exit's bar), ``exit``,
        ``change`` (in the series' units) and ``percent`` (NaN unless the
        entry price is above zero); then ``exit_date``, the former name of
        ``date``.
    base_rate : table
        One row per horizon and group (``analogs``, or ``history``: every
        bar whose outcome is known): ``count``, ``rose``, ``median``,
        ``q1``, ``q3`` of the change, and the same of the percent.
    paths : numpy.ndarray
        (analogs, R + longest horizon) prices from each analog's first bar on.
    bars : int
        Bars of the series searched (up to ``as_of``).  ``days`` is an alias.
    windows : int
        Windows scored.
    bands : int
        Bands of period pairs the template was laid over.
    windows_scored : int
        Windows of the score's baseline with a score (every band's).
    median_score : float
        The median score of those windows.
    profile : table or None
        With ``profile=True``, every eligible window's score, as the
        program's ``--profile`` CSV: a row per window, oldest first, its
        ``end_date`` and a column per band (named by its periods, as there)
        holding its score, NaN where it has none.  Else None.
    scale_exponent : int
        The power of two the series was scaled by.
    settings : dict
        The settings used, horizons and ``exclude`` as the engine took them.
    """

    analogs: object
    moves: object
    base_rate: object
    paths: np.ndarray
    bars: int
    windows: int
    bands: int
    scale_exponent: int
    settings: dict
    windows_scored: int = 0
    median_score: float = float("nan")
    profile: object = None

    @property
    def days(self):
        """The former name of ``bars``."""
        return self.bars

    def __repr__(self):
        return "<AnalogReport: %d analogs of %d bars, horizons %s>" % (
            len(self.analogs), self.bars, list(self.settings["horizons"]))

    @classmethod
    def from_engine(cls, handle, dates, settings, as_of):
        """The report the engine holds at ``handle``, on ``dates`` (oldest first)."""
        lib = _engine()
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
        percentile, median_score = np.zeros(n), np.zeros(1)
        lib.veltrum_analogs_scores(handle, address(percentile), address(median_score))

        end = size.bars - 1 - row  # the series used is the oldest `bars` rows
        exit_dates = dates[(end[:, None] + horizon[None, :]).ravel()]
        rank = np.arange(1, n + 1)
        both = np.concatenate([ours, history])
        return cls(
            analogs=table({"rank": rank, "start_date": dates[end - settings["R"] + 1],
                           "end_date": dates[end], "band": band,
                           "periods": [_periods_text(settings, b) for b in band],
                           "score": score, "entry": entry, "percentile": percentile,
                           "median_score": np.repeat(median_score, n),
                           "start": dates[end - settings["R"] + 1], "end": dates[end]}),
            moves=table({"rank": np.repeat(rank, h), "horizon": np.tile(horizon, n),
                         "date": exit_dates, "exit": exit_.ravel(), "change": change.ravel(),
                         "percent": percent.ravel(), "exit_date": exit_dates}),
            base_rate=table(dict({"horizon": np.tile(horizon, 2),
                                  "group": ["analogs"] * h + ["history"] * h},
                                 **{f: both[f] for f in _STATS.names})),
            paths=paths, bars=size.bars, windows=size.windows, bands=size.bands,
            scale_exponent=size.scale_exponent,
            settings=dict(settings, horizons=tuple(int(x) for x in horizon),
                          exclude=size.exclude, as_of=as_of),
            windows_scored=size.windows_scored, median_score=float(median_score[0]),
            profile=_profile(handle, size, dates, settings) if settings.get("profile") else None)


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
    """Raises as ``analogs`` would for these settings, without a series.

    Parameters
    ----------
    **settings
        Any of ``analogs``' settings (all but ``series`` and ``dates``).

    Raises
    ------
    TypeError, ValueError
        As ``analogs`` raises for them.
    """
    bound = inspect.signature(analogs).bind(None, **settings)
    bound.apply_defaults()
    a = bound.arguments
    if a["as_of"] is not None:
        checked_dates("as_of", [a["as_of"]])
    _engine_settings({k: a[k] for k in _SETTING_NAMES}, a["horizons"])


_SETTING_NAMES = ("R", "K", "W", "template_band", "weighting", "exclude", "columns",
                  "stoch_period", "stoch_step", "smooth_period", "smooth_step", "similarity",
                  "vol_weight")


def _band_text(first, step, j, width):
    a, b = first + j * step, first + (j + width - 1) * step
    return str(a) if a == b else "%d-%d" % (a, b)


def _profile(handle, size, dates, settings):
    """The kept profile as the program's ``--profile`` CSV: oldest first."""
    rows = size.profile_rows
    scores, end_row = np.zeros((size.bands, rows)), np.zeros(rows, np.int64)
    _engine().veltrum_analogs_profile(handle, address(scores), address(end_row))
    columns = {"end_date": dates[size.bars - 1 - end_row[::-1]]}
    for band in range(size.bands):
        columns[_band_periods(settings, band)] = scores[band, ::-1]
    return table(columns)


def _periods_text(settings, band):
    """A band's stochastic/smoothing periods as the program writes them."""
    if settings["similarity"] in _ON_PRICES:
        return "-"
    return _band_periods(settings, band)


def _band_periods(settings, band):
    return "%s/%s" % tuple(_band_text(settings[kind + "_period"], settings[kind + "_step"], band,
                                      settings["W"]) for kind in ("stoch", "smooth"))


def analogs(series, R=20, K=5, horizons=(20,), W=8, template_band=0, weighting=0, exclude=0,
            as_of=None, columns=16, stoch_period=5, stoch_step=5, smooth_period=3, smooth_step=0,
            dates=None, similarity="stoch", vol_weight=0.5, profile=False):
    """The K historical windows of R bars that look most like the newest R
    bars, and what the price did after each.

    The same search and figures as ``veltrum analogs`` (the same engine).
    Every setting is checked here, each error naming its argument, before
    the engine is called.

    Parameters
    ----------
    series : pandas.Series or array_like
        Prices, oldest first: a Series with dates as its index (daily, or
        intraday bars to the second; zone-aware or not), or numbers with
        ``dates``.
    R : int
        Bars in the template and in each analog (1 to 10000).
    K : int
        Analogs to report (1 to 100000).
    horizons : int or sequence of int
        Bars followed after each analog (1 to 10000 each).
    W : int
        Period pairs in a band (1 to ``columns``).
    template_band : int
        The template's first period pair (0 to ``columns - W``).
    weighting : int
        How the cells of a window count in its score, 0 to 4, as the
        program's ``--weighting``; 0 alike.
    exclude : int
        Least distance in bars between two analogs' last bars; 0 means R.
    as_of : str, datetime64 or pandas.Timestamp, optional
        Answer as if the series ended at this date (a date without a time:
        at the end of that day), on the series' own clock.
    columns : int
        Period pairs of the matrix (1 to 4096).
    stoch_period, stoch_step : int
        Stochastic period of the first pair and its step per pair: pair j
        has period ``stoch_period + j * stoch_step``.
    smooth_period, smooth_step : int
        Smoothing period of the first pair and its step per pair.
    dates : array_like, optional
        A date for each price, oldest first, strictly increasing; instead
        of the series' index.
    similarity : {"stoch", "stoch+vol", "shape", "returns"}
        ``"stoch"`` the smoothed stochastic matrix; ``"stoch+vol"`` the same
        with each period's realised volatility rank beside it; ``"shape"``
        the z-normalised Euclidean distance of the R prices; ``"returns"``
        the Euclidean distance of the R prices' natural-log paths, each
        relative to its last price, not normalised (every price up to
        ``as_of`` above zero).  ``"shape"`` and ``"returns"`` have no bands:
        ``band`` 0, ``periods`` "-".
    vol_weight : float
        ``"stoch+vol"``: the volatility's share of the squared score, 0 to 1.
    profile : bool
        Keep every window's score in the report's ``profile``.

    Returns
    -------
    AnalogReport
        The analogs, their moves, the base rate and the paths.

    Raises
    ------
    TypeError
        An argument of the wrong type.
    ValueError
        A setting out of range, dates missing, repeated or out of order, or
        a series the engine refuses (too short, a value that is not a finite
        number), with the engine's message.

    Examples
    --------
    >>> import pandas as pd, veltrum
    >>> wti = pd.read_csv("data/wti-daily.csv", index_col="Date", parse_dates=True)["Price"]
    >>> r = veltrum.analogs(wti, R=20, K=5, horizons=(5, 20))
    >>> r.analogs[["start", "end", "periods", "score"]].round(2)  # doctest: +NORMALIZE_WHITESPACE
       start        end   periods  score
    0 1996-07-15 1996-08-09  10-45/3  14.78
    ...
    """
    values, shown_dates, checked = prices_and_dates(series, dates)
    as_of_text, as_of = checked.bound("as_of", as_of, to_day_end=True)
    c, settings, hz = _engine_settings(
        dict(R=R, K=K, W=W, template_band=template_band, weighting=weighting, exclude=exclude,
             columns=columns, stoch_period=stoch_period, stoch_step=stoch_step,
             smooth_period=smooth_period, smooth_step=smooth_step, similarity=similarity,
             vol_weight=vol_weight), horizons, as_of_text)
    c.keep_profile = bool(profile)
    settings["profile"] = bool(profile)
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
        return AnalogReport.from_engine(handle, shown_dates, settings, as_of)
    finally:
        lib.veltrum_analogs_free(handle)
