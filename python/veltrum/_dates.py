"""A series' dates: checked in the order of the instants they name, shown as
they were given, and written as the text the engine reads.

A zone-aware series is ordered by the instant, not by its wall clock, which
goes back an hour where daylight saving ends.  Daily bars (every one at
midnight on the wall clock) reach the engine as their local dates; other
bars as their times in UTC, which always increase.  The tables show the
dates as given, in their zone.
"""
import dataclasses

import numpy as np

from ._convert import _pandas, array_input


def _seconds(name, dates):
    """The dates as datetime64 seconds, none missing (their order unchecked)."""
    seconds = np.asarray(dates)
    if seconds.dtype.kind not in "MUSO":
        raise TypeError("%s must be dates (datetime64, pandas Timestamps or "
                        "'YYYY-MM-DD[ HH:MM[:SS]]' strings), not dtype %s" % (name, seconds.dtype))
    try:
        seconds = seconds.astype("datetime64[s]")
    except (ValueError, TypeError) as e:
        raise ValueError("%s: %s" % (name, e)) from None
    if np.isnat(seconds).any():
        raise ValueError("%s holds a missing date" % name)
    return seconds


def _at_midnight(seconds):
    return (seconds.astype("datetime64[D]") == seconds).all()


def _times_text(seconds):
    """YYYY-MM-DD HH:MM:SS of each date."""
    text = seconds.astype("S19")  # YYYY-MM-DDTHH:MM:SS
    text.view(np.uint8).reshape(-1, 19)[:, 10] = ord(" ")
    return text


def engine_text(seconds):
    """The engine's text of each date: YYYY-MM-DD when every one is at
    midnight (daily data), else YYYY-MM-DD HH:MM:SS."""
    if _at_midnight(seconds):
        return seconds.astype("datetime64[D]").astype("S10")
    return _times_text(seconds)


def _check_increasing(name, order, shown):
    """Refuses a date at or before the one above it, naming both by ``shown(i)``."""
    bad = np.nonzero(order[1:] <= order[:-1])[0]
    if len(bad):
        i = bad[0]
        raise ValueError("%s must be distinct and increasing (oldest first, to the second): "
                         "%s follows %s" % (name, shown(i + 1), shown(i)))


def checked_dates(name, dates):
    """Zone-free dates as datetime64 seconds, checked strictly increasing."""
    seconds = _seconds(name, dates)
    _check_increasing(name, seconds, lambda i: engine_text(seconds[i:i + 1])[0].decode())
    return seconds


@dataclasses.dataclass(frozen=True, eq=False)
class SeriesDates:
    """A series' dates, checked: ``shown`` in the tables, ``text`` (oldest
    first) for the engine, in the frame ``zone`` and ``in_utc`` name."""

    shown: object
    text: np.ndarray
    zone: object = None
    in_utc: bool = False

    @classmethod
    def of(cls, name, dates):
        zone = getattr(dates, "tz", None)
        if zone is None:
            seconds = checked_dates(name, dates)
            return cls(seconds, engine_text(seconds))
        wall = _seconds(name, dates.tz_localize(None))
        utc = _seconds(name, dates.tz_convert("UTC").tz_localize(None))
        _check_increasing(name, utc, lambda i: dates[i].isoformat(sep=" "))
        if _at_midnight(wall):
            return cls(dates, engine_text(wall), zone)
        return cls(dates, _times_text(utc), zone, in_utc=True)

    def bound(self, name, date, to_day_end):
        """(the engine's text, the text shown) of a date that bounds the bars
        used.  A date without a time means that whole day: through its end
        when ``to_day_end``, else from its start (as the engine reads it).
        (None, None) for None: no bound."""
        if date is None:
            return None, None
        if self.zone is None:
            shown = engine_text(_seconds(name, [date]))[0].decode()
            return shown, shown
        pd = _pandas()
        try:
            local = pd.Timestamp(date)
            local = (local.tz_localize(self.zone) if local.tz is None
                     else local.tz_convert(self.zone))
        except Exception as e:  # unreadable, or a wall time that the zone skips or repeats
            raise ValueError("%s: %s" % (name, e)) from None
        shown = engine_text(_seconds(name, [local.tz_localize(None).to_datetime64()]))[0].decode()
        if not self.in_utc:
            return shown, shown
        if to_day_end and local == local.normalize():
            local = local + pd.DateOffset(days=1) - pd.Timedelta(seconds=1)
        utc = _seconds(name, [local.tz_convert("UTC").tz_localize(None).to_datetime64()])
        return _times_text(utc)[0].decode(), shown


def prices_and_dates(series, dates):
    """(the prices, their dates as the tables show them, their
    ``SeriesDates``): the dates from ``dates`` when given, else the
    series' index; the tables show the series' index when it has one."""
    values, index = array_input("series", series, 1)
    if dates is None:
        if index is None:
            raise ValueError("series has no dates: pass a pandas Series with dates as its "
                             "index, or dates=")
        dates = index
    checked = SeriesDates.of("dates" if index is None or dates is not index else "series' index",
                             dates)
    if len(checked.text) != len(values):
        raise ValueError("dates holds %d dates for %d values" % (len(checked.text), len(values)))
    return values, checked.shown if index is None else index, checked
