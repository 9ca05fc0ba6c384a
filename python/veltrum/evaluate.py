"""The walk-forward of ``veltrum evaluate``: the analogs as of every bar of a
series in memory, scored against what followed beside the base rate."""
import ctypes
import dataclasses
import functools

import numpy as np

from . import analog_search
from ._checks import address, integer
from ._convert import table
from ._dates import prices_and_dates
from ._fpu import extended_precision

_FIGURES = ("hit_rate", "brier", "mae", "rank_correlation")


class _EvaluationSettings(ctypes.Structure):
    _fields_ = [("analogs", analog_search._Settings), ("from_", ctypes.c_char_p),
                ("to", ctypes.c_char_p), ("step", ctypes.c_int32), ("resamples", ctypes.c_int32),
                ("threads", ctypes.c_int32), ("seed", ctypes.c_uint64), ("cost_bps", ctypes.c_double)]


class _Figure(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in ("analogs", "base", "difference", "low", "high")] + [
        ("higher_is_better", ctypes.c_int32), ("against_zero", ctypes.c_int32),
        ("verdict", ctypes.c_char * 48)]


class _Skill(ctypes.Structure):
    _fields_ = [("horizon", ctypes.c_int32), ("bars", ctypes.c_int64), ("block", ctypes.c_int64),
                ("effective", ctypes.c_double), ("figures", _Figure * 4)]


class _YardstickFigure(ctypes.Structure):
    _fields_ = [("horizon", ctypes.c_int32), ("yardstick", ctypes.c_char * 32),
                ("rank_correlation", _Figure), ("p", ctypes.c_double), ("adjusted_p", ctypes.c_double)]


_TRADING = ("annual_return", "volatility", "sharpe", "sharpe_low", "sharpe_high", "max_drawdown",
            "turnover", "deflated_sharpe")


class _TradingFigure(ctypes.Structure):
    _fields_ = [("horizon", ctypes.c_int32), ("rule", ctypes.c_char * 48)] + [
        (name, ctypes.c_double) for name in _TRADING]


class _HorizonVerdict(ctypes.Structure):
    _fields_ = [("horizon", ctypes.c_int32), ("verdict", ctypes.c_char * 96),
                ("adjusted", ctypes.c_char * 96)]


_YARDSTICKS, _RULES = 5, 7


@functools.lru_cache(maxsize=None)
def _engine():
    lib = analog_search._engine()
    p = ctypes.c_void_p
    lib.veltrum_analogs_evaluate.argtypes = [p, ctypes.c_size_t, p, ctypes.c_int64,
                                             ctypes.POINTER(_EvaluationSettings), p, ctypes.c_size_t]
    lib.veltrum_analogs_evaluate.restype = p
    lib.veltrum_analogs_evaluation_sizes.argtypes = [p] * 4
    lib.veltrum_analogs_evaluation_bars.argtypes = [p] * 9
    lib.veltrum_analogs_evaluation_skill.argtypes = [p, ctypes.POINTER(_Skill)]
    lib.veltrum_analogs_evaluation_skip_reason.argtypes = [p, ctypes.c_int64, p, ctypes.c_size_t]
    lib.veltrum_analogs_evaluation_verdicts.argtypes = [p] * 4
    lib.veltrum_analogs_evaluation_free.argtypes = [p]
    for name in ("sizes", "bars", "skill", "skip_reason", "verdicts", "free"):
        getattr(lib, "veltrum_analogs_evaluation_" + name).restype = None
    return lib


def _summary(skill):
    """One row per horizon and figure, as the program's CSV."""
    rows = [(k.horizon, name, f.analogs, f.base, f.difference, f.low, f.high,
             "higher" if f.higher_is_better else "lower", f.verdict.decode(), k.bars, k.block,
             k.effective) for k in skill for name, f in zip(_FIGURES, k.figures)]
    names = ("horizon", "figure", "analogs", "base", "difference", "low", "high", "better",
             "verdict", "bars", "block", "effective")
    return table({n: [x[i] for x in rows] for i, n in enumerate(names)})


@dataclasses.dataclass(eq=False)  # tables do not compare to one truth value
class EvaluationReport:
    """What ``evaluate`` found.

    Tables are pandas DataFrames when pandas is installed, else numpy record
    arrays.  Their dates are the series' index labels (or ``dates``).

    Attributes
    ----------
    summary : table
        One row per horizon and figure (``hit_rate``, ``brier``, ``mae``,
        ``rank_correlation``): ``analogs``, ``base``, ``difference`` and its
        95% bootstrap interval ``low`` .. ``high``, ``better`` (``higher`` or
        ``lower``), ``verdict`` ("no skill shown" where the interval holds
        zero), ``bars`` scored, ``block`` (bars per bootstrap block) and
        ``effective`` (about bars / block independent outcomes).
    records : table
        One row per as-of bar and horizon, named as the program's
        ``--records`` CSV without its horizon suffix: ``as_of``,
        ``horizon``, ``entry``, ``analogs`` (how many), the analogs' and the
        base rate's ``median`` (percent), ``rose`` and ``count``, the
        outcome's ``outcome_date``, ``outcome_change`` and
        ``outcome_percent`` (NaN where unknown), ``skipped`` (why no analog
        was sought as of the bar, the engine's one line, as the program's
        JSON gives it; None where they were); then ``change`` and
        ``percent``, the former names of ``outcome_change`` and
        ``outcome_percent``.
    analog_ends : table
        One row per as-of bar and analog: ``as_of``, ``rank``, ``end_date``
        (the analog's last bar); then ``end``, its former name.
    verdicts : table
        One row per horizon: ``verdict`` against every yardstick and
        ``adjusted_verdict`` (Holm over the run's tests).
    yardsticks : table
        One row per horizon and yardstick (the base rate, momentum, the
        14-bar stochastic, the 250-bar mean, random analogs): the rank
        correlation of the ``analogs`` and the yardstick's ``value``, the
        ``difference`` and its interval ``low`` .. ``high``, ``p``,
        ``adjusted_p`` and ``verdict``.
    trading : table
        One row per horizon and rule (the analogs long or flat, long or
        short, buy and hold, each yardstick's): ``annual_return``,
        ``volatility``, ``sharpe`` and its interval ``sharpe_low`` ..
        ``sharpe_high``, ``max_drawdown``, ``turnover``,
        ``deflated_sharpe``.
    settings : dict
        The settings used.
    """

    summary: object
    records: object
    analog_ends: object
    verdicts: object
    yardsticks: object
    trading: object
    settings: dict

    def __repr__(self):
        horizons = list(self.settings["horizons"])
        return "<EvaluationReport: %d as-of bars, horizons %s>" % (
            len(self.records) // max(1, len(horizons)), horizons)

    @classmethod
    def from_engine(cls, handle, dates, values, settings):
        """The walk-forward the engine holds at ``handle``, on the series'
        ``dates`` and ``values`` (oldest first)."""
        lib = _engine()
        length = len(values)
        bars, horizons, most = ctypes.c_int64(), ctypes.c_int32(), ctypes.c_int32()
        lib.veltrum_analogs_evaluation_sizes(handle, ctypes.byref(bars), ctypes.byref(horizons),
                                             ctypes.byref(most))
        b, h, a = bars.value, horizons.value, most.value
        row, skipped = np.zeros(b, np.int64), np.zeros(b, np.int32)
        analog_rows = np.zeros((b, a), np.int64)
        ours, base = (np.zeros((b, h), analog_search._STATS) for _ in range(2))
        known = np.zeros((b, h), np.int32)
        change, percent = np.zeros((b, h)), np.zeros((b, h))
        lib.veltrum_analogs_evaluation_bars(handle, *map(address, (
            row, skipped, analog_rows, ours, base, known, change, percent)))
        skill = (_Skill * h)()
        lib.veltrum_analogs_evaluation_skill(handle, skill)

        bar = length - 1 - row  # oldest-first positions
        hz = np.array(settings["horizons"])
        later = bar[:, None] + hz[None, :]
        records = table({
            "as_of": np.repeat(dates[bar], h), "horizon": np.tile(hz, b),
            "entry": np.repeat(values[bar], h),
            "analogs": np.repeat((analog_rows >= 0).sum(axis=1), h),
            "analogs_median": ours["percent_median"].ravel(),
            "analogs_rose": ours["rose"].ravel(),
            "analogs_count": ours["count"].ravel(),
            "base_median": base["percent_median"].ravel(), "base_rose": base["rose"].ravel(),
            "base_count": base["count"].ravel(),
            "outcome_date": [dates[x] if k else None
                             for x, k in zip(later.ravel(), known.ravel())],
            "outcome_change": change.ravel(), "outcome_percent": percent.ravel(),
            "skipped": np.repeat(np.array(_skip_reasons(handle, skipped), object), h),
            "change": change.ravel(), "percent": percent.ravel()})
        ranks = np.tile(np.arange(1, a + 1), b)
        ends = analog_rows.ravel()
        keep = ends >= 0
        end_dates = dates[length - 1 - ends[keep]]
        analog_ends = table({"as_of": np.repeat(dates[bar], a)[keep], "rank": ranks[keep],
                             "end_date": end_dates, "end": end_dates})
        return cls(summary=_summary(skill), records=records, analog_ends=analog_ends,
                   **_verdicts(lib, handle, h), settings=settings)


def _verdicts(lib, handle, h):
    """The verdict per horizon, the yardsticks and the trading rules, as the
    program's JSON."""
    verdicts, yardsticks = (_HorizonVerdict * h)(), (_YardstickFigure * (h * _YARDSTICKS))()
    trading = (_TradingFigure * (h * _RULES))()
    lib.veltrum_analogs_evaluation_verdicts(handle, verdicts, yardsticks, trading)
    figures = ("analogs", "base", "difference", "low", "high")
    return dict(
        verdicts=table({"horizon": [v.horizon for v in verdicts],
                        "verdict": [v.verdict.decode() for v in verdicts],
                        "adjusted_verdict": [v.adjusted.decode() for v in verdicts]}),
        yardsticks=table(dict(
            {"horizon": [y.horizon for y in yardsticks], "yardstick": [y.yardstick.decode() for y in yardsticks]},
            **{("value" if f == "base" else f): [getattr(y.rank_correlation, f) for y in yardsticks]
               for f in figures},
            p=[y.p for y in yardsticks], adjusted_p=[y.adjusted_p for y in yardsticks],
            verdict=[y.rank_correlation.verdict.decode() for y in yardsticks])),
        trading=table(dict({"horizon": [t.horizon for t in trading], "rule": [t.rule.decode() for t in trading]},
                           **{f: [getattr(t, f) for t in trading] for f in _TRADING})))


def _skip_reasons(handle, skipped):
    """Why each bar was skipped (None where it was not)."""
    text = ctypes.create_string_buffer(1024)
    reasons = []
    for i, flag in enumerate(skipped):
        if flag:
            _engine().veltrum_analogs_evaluation_skip_reason(handle, i, text, len(text))
        reasons.append(text.value.decode(errors="replace") if flag else None)
    return reasons


def evaluate(series, R=20, K=5, horizons=(20,), W=8, template_band=0, weighting=0, exclude=0,
             columns=16, stoch_period=5, stoch_step=5, smooth_period=3, smooth_step=0,
             from_=None, to=None, step=1, resamples=1000, seed=1, threads=0, dates=None,
             similarity="stoch", vol_weight=0.5, cost_bps=2.0):
    """Walks forward through ``series``: the analogs as of every bar, scored
    against what followed beside the base rate known then and the
    yardsticks, and as trading rules at ``cost_bps`` per side.

    For every as-of bar (from the first with room for K analogs, or
    ``from_`` .. ``to``, every ``step``-th) the analogs exactly as
    ``veltrum.analogs(..., as_of=bar)`` finds them, their median move and
    share that rose beside the base rate's, and the outcome; then each
    horizon's skill beside the base rate with moving-block bootstrap
    intervals (blocks of the horizon).  The same figures as the ``veltrum
    evaluate`` program, bit for bit.  Past skill is not future skill;
    settings chosen by their evaluation are fitted to it.

    Parameters
    ----------
    series, dates, R, K, horizons, W, template_band, weighting, exclude
        As for ``veltrum.analogs``.
    columns, stoch_period, stoch_step, smooth_period, smooth_step
        As for ``veltrum.analogs``.
    similarity, vol_weight
        As for ``veltrum.analogs``.
    from_, to : str, datetime64 or pandas.Timestamp, optional
        The first and last as-of bar (a date without a time: from the start,
        through the end of that day), on the series' own clock.
    step : int
        Every ``step``-th bar is an as-of bar (at least 1).
    resamples : int
        Bootstrap resamples (100 to 1000000).
    seed : int
        Of the bootstrap, 0 to 2**64 - 1: one seed, one answer, on any
        number of threads.
    threads : int
        Threads to use; 0: every core.
    cost_bps : float
        The trading rules' cost per side, in basis points of the position.

    Returns
    -------
    EvaluationReport
        The summary per horizon and figure, the records per as-of bar, and
        each bar's analogs.

    Raises
    ------
    TypeError, ValueError
        As ``veltrum.analogs`` raises, and for a bad ``step``, ``resamples``
        or ``seed``, or as-of bars the engine cannot find between ``from_``
        and ``to``.
    """
    values, shown_dates, checked = prices_and_dates(series, dates)
    analogs, settings, hz = analog_search._engine_settings(
        dict(R=R, K=K, W=W, template_band=template_band, weighting=weighting, exclude=exclude,
             columns=columns, stoch_period=stoch_period, stoch_step=stoch_step,
             smooth_period=smooth_period, smooth_step=smooth_step, similarity=similarity,
             vol_weight=vol_weight), horizons)
    from_text, from_ = checked.bound("from_", from_, to_day_end=False)
    to_text, to = checked.bound("to", to, to_day_end=True)
    c = _EvaluationSettings()
    c.analogs = analogs
    c.from_, c.to = (t.encode() if t else None for t in (from_text, to_text))
    c.step, c.resamples, c.threads = (integer(n, v) for n, v in
                                      (("step", step), ("resamples", resamples), ("threads", threads)))
    if not isinstance(seed, (int, np.integer)) or not 0 <= seed < 2**64:
        raise ValueError("seed must be an integer 0 to 2**64 - 1")
    c.seed = int(seed)
    c.cost_bps = float(cost_bps)

    error = ctypes.create_string_buffer(1024)
    lib = _engine()
    text = np.ascontiguousarray(checked.text[::-1])
    prices = values[::-1].copy()
    with extended_precision():
        handle = lib.veltrum_analogs_evaluate(address(text), text.itemsize, address(prices),
                                              len(prices), ctypes.byref(c), error, len(error))
    if not handle:
        raise ValueError(error.value.decode(errors="replace"))
    try:
        return EvaluationReport.from_engine(
            handle, shown_dates, values,
            dict(settings, horizons=tuple(int(h) for h in hz), from_=from_, to=to, step=step,
                 resamples=resamples, seed=seed, cost_bps=cost_bps))
    finally:
        lib.veltrum_analogs_evaluation_free(handle)
