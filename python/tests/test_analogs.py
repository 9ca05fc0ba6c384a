"""veltrum.analogs gives what `veltrum analogs --format json` gives, bit for
bit, through the same engine; and names what is wrong with its input."""
import json
import os
import subprocess

import numpy as np
import pytest

import veltrum
from conftest import CLI, DATA, assert_same_bits

pd = pytest.importorskip("pandas")
needs_cli = pytest.mark.skipif(not os.path.exists(CLI), reason="the veltrum program is not built")


def number(x):
    return np.nan if x is None else x


def program(path, args):
    out = subprocess.run([CLI, "analogs", path, "--format", "json"] + args, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


@needs_cli
@pytest.mark.parametrize("args,kwargs", [
    ([], {}),
    (["-K", "8", "-H", "5,20,60", "--weighting", "1", "-W", "6"],
     dict(K=8, horizons=(5, 20, 60), weighting=1, W=6)),
    (["--as-of", "2020-01-31", "--exclude", "40", "-R", "15", "--template-band", "2"],
     dict(as_of="2020-01-31", exclude=40, R=15, template_band=2)),
    (["--columns", "10", "--stoch-period", "7", "--stoch-step", "3", "--smooth-period", "2",
      "--smooth-step", "1"],
     dict(columns=10, stoch_period=7, stoch_step=3, smooth_period=2, smooth_step=1)),
    (["--similarity", "stoch+vol", "--vol-weight", "0.3", "--weighting", "3"],
     dict(similarity="stoch+vol", vol_weight=0.3, weighting=3)),
    (["--similarity", "shape", "-K", "6", "--as-of", "2020-04-20"],
     dict(similarity="shape", K=6, as_of="2020-04-20")),
    (["--similarity", "returns", "-H", "5,20", "--as-of", "2020-04-17"],
     dict(similarity="returns", horizons=(5, 20), as_of="2020-04-17")),
])
@pytest.mark.parametrize("scale", [1.0, 1000.0])
def test_same_report_as_the_program(wti, tmp_path, args, kwargs, scale):
    prices = wti * scale
    path = tmp_path / "prices.csv"
    prices.to_csv(path, float_format="%.17g")
    expected = program(str(path), args)
    r = veltrum.analogs(prices, **kwargs)

    a = r.analogs
    want = expected["analogs"]
    assert list(a["rank"]) == [x["rank"] for x in want]
    assert [d.strftime("%Y-%m-%d") for d in a["start_date"]] == [x["start_date"] for x in want]
    assert [d.strftime("%Y-%m-%d") for d in a["end_date"]] == [x["end_date"] for x in want]
    assert list(a["start"]) == list(a["start_date"]) and list(a["end"]) == list(a["end_date"])
    assert list(a["band"]) == [x["band"] for x in want]
    assert r.settings["similarity"] == expected["query"]["settings"]["similarity"]
    if r.settings["similarity"] in ("shape", "returns"):
        assert list(a["periods"]) == ["-"] * len(want)
    assert_same_bits(a["score"], [x["score"] for x in want])
    assert_same_bits(a["percentile"], [x["percentile"] for x in want])
    baseline = expected["query"]["score_baseline"]
    assert r.windows_scored == baseline["windows_scored"]
    assert_same_bits([r.median_score] + list(a["median_score"]), [baseline["median"]] * (len(want) + 1))
    assert r.profile is None
    assert_same_bits(a["entry"], [x["entry"] for x in want])
    assert_same_bits(r.paths, [x["path"] for x in want])

    moves = [m for x in want for m in x["moves"]]
    assert list(r.moves["horizon"]) == [m["horizon"] for m in moves]
    assert [d.strftime("%Y-%m-%d") for d in r.moves["date"]] == [m["date"] for m in moves]
    assert list(r.moves["exit_date"]) == list(r.moves["date"])
    for field in ("exit", "change", "percent"):
        assert_same_bits(r.moves[field], [number(m[field]) for m in moves])

    summary = expected["summary"]
    for group, key in (("analogs", "analogs"), ("history", "base")):
        got = r.base_rate[r.base_rate["group"] == group]
        assert list(got["horizon"]) == [s["horizon"] for s in summary]
        assert list(got["count"]) == [s[key]["count"] for s in summary]
        assert list(got["rose"]) == [s[key]["rose"] for s in summary]
        for f in ("median", "q1", "q3"):
            assert_same_bits(got[f], [number(s[key]["change"][f]) for s in summary])
            assert_same_bits(got["percent_" + f], [number(s[key]["percent"][f]) for s in summary])
    query = expected["query"]
    assert r.bars == r.days == query.get("bars", query.get("days"))  # `days`: the former name


@needs_cli
@pytest.mark.parametrize("args", [["-W", "12"], ["--similarity", "returns", "--as-of", "2019-12-31"]])
def test_profile_as_the_programs(wti, tmp_path, args):
    path = tmp_path / "profile.csv"
    subprocess.run([CLI, "analogs", DATA, "--profile", str(path)] + args, check=True, capture_output=True)
    want = pd.read_csv(path, float_precision="round_trip")
    kwargs = dict(W=12) if "-W" in args else dict(similarity="returns", as_of="2019-12-31")
    got = veltrum.analogs(wti, profile=True, **kwargs).profile
    assert list(got.columns) == list(want.columns)
    assert list(got["end_date"].dt.strftime("%Y-%m-%d")) == list(want["end_date"])
    for column in want.columns[1:]:
        assert_same_bits(got[column], want[column])


def test_numbers_with_dates_and_no_pandas_index(wti):
    by_index = veltrum.analogs(wti, K=3)
    by_dates = veltrum.analogs(wti.to_numpy(), K=3, dates=wti.index.strftime("%Y-%m-%d"))
    assert_same_bits(by_dates.analogs["score"], by_index.analogs["score"])
    assert list(by_dates.analogs["end"]) == list(by_index.analogs["end"])


def test_records_without_pandas(wti, monkeypatch):
    import veltrum._convert as convert
    monkeypatch.setattr(convert, "_pandas_table", lambda columns: None)
    r = veltrum.analogs(wti.to_numpy(), K=2, dates=wti.index.to_numpy())
    assert isinstance(r.analogs, np.recarray)
    assert r.analogs.dtype.names[:3] == ("rank", "start_date", "end_date")
    assert len(r.moves) == 2 and isinstance(r.base_rate, np.recarray)


SHORT = pd.Series(np.linspace(10, 20, 60), index=pd.date_range("2020-01-01", periods=60))


@pytest.mark.parametrize("call,error,words", [
    (lambda: veltrum.analogs(SHORT), ValueError, "rows are too few"),
    (lambda: veltrum.analogs(SHORT.to_numpy()), ValueError, "series has no dates"),
    (lambda: veltrum.analogs(SHORT.to_numpy(), dates=SHORT.index[:-1]), ValueError, "dates holds 59"),
    (lambda: veltrum.analogs(SHORT[::-1]), ValueError, "increasing"),
    (lambda: veltrum.analogs(SHORT.reset_index(drop=True)), TypeError, "series' index must be dates"),
    (lambda: veltrum.analogs(SHORT, R=0), ValueError, "R must be between 1 and 10000, got 0"),
    (lambda: veltrum.analogs(SHORT, K=2.5), TypeError, "K must be an integer"),
    (lambda: veltrum.analogs(SHORT, horizons=(20, 0)), ValueError, "horizons must be between 1"),
    (lambda: veltrum.analogs(SHORT, horizons=()), ValueError, "horizons must hold at least one"),
    (lambda: veltrum.analogs(SHORT, W=17), ValueError, "W must be between 1 and 16, got 17"),
    (lambda: veltrum.analogs(SHORT, weighting=7), ValueError, "weighting must be between 0 and 4"),
    # Out-of-range bands and widths never reach the engine (a sum past 32
    # bits there once read the template far outside the matrix).
    (lambda: veltrum.analogs(SHORT, template_band=2**31 - 1), ValueError,
     "template_band must be between 0 and 8, got 2147483647"),
    (lambda: veltrum.analogs(SHORT, template_band=2**31 - 7, W=8), ValueError, "template_band"),
    (lambda: veltrum.analogs(SHORT, template_band=9), ValueError, "template_band"),
    (lambda: veltrum.analogs(SHORT, W=2**31 - 1), ValueError, "W must be between 1 and 16"),
    (lambda: veltrum.analogs(SHORT, columns=2**31 - 1), ValueError, "columns must be between"),
    (lambda: veltrum.analogs(SHORT, stoch_step=2**30), ValueError, "stoch_step must be between"),
    (lambda: veltrum.analogs(SHORT, stoch_step=70000), ValueError,
     "the last column's period 1050005 passes 1000000"),
    (lambda: veltrum.analogs(SHORT, smooth_period=2**31 - 1), ValueError, "smooth_period"),
    (lambda: veltrum.analogs(SHORT, K=0), ValueError, "K must be between 1 and 100000"),
    (lambda: veltrum.analogs(SHORT, exclude=-1), ValueError, "exclude must be between 0"),
    (lambda: veltrum.analogs(SHORT, stoch_period=1), ValueError, "stoch_period must be between 2"),
    (lambda: veltrum.analogs(SHORT, similarity="vol"), ValueError, "similarity must be one of"),
    (lambda: veltrum.analogs(SHORT, similarity=1), TypeError, "similarity must be a string"),
    (lambda: veltrum.analogs(SHORT, similarity="stoch+vol", vol_weight=2), ValueError,
     "vol_weight must be between 0 and 1, got 2"),
    (lambda: veltrum.analogs(SHORT, vol_weight=float("nan")), ValueError, "vol_weight must be between"),
    (lambda: veltrum.analogs(SHORT, vol_weight="x"), TypeError, "vol_weight must be a number"),
    (lambda: veltrum.analogs(SHORT, as_of="2020-13-01"), ValueError, "as_of"),
    (lambda: veltrum.analogs(SHORT, as_of="1999-01-01"), ValueError, "no data on or before"),
    (lambda: veltrum.analogs(SHORT.where(SHORT < 19)), ValueError, "not a finite number"),
])
def test_bad_input_is_named(call, error, words):
    with pytest.raises(error, match=words):
        call()


@pytest.mark.parametrize("zone", [None, "America/New_York"])
def test_dates_reach_the_engine_as_days_or_times(zone):
    from veltrum._dates import SeriesDates
    days = pd.DatetimeIndex(["2024-03-01", "2024-03-04"], tz=zone)
    assert list(SeriesDates.of("d", days).text) == [b"2024-03-01", b"2024-03-04"]
    hours = pd.DatetimeIndex(["2024-03-01 09:30", "2024-03-01 10:30", "2024-03-04 00:00"])
    utc = ["2024-03-01 14:30:00", "2024-03-01 15:30:00", "2024-03-04 05:00:00"]
    assert [t.decode() for t in SeriesDates.of("d", hours.tz_localize(zone)).text] == (
        utc if zone else [str(t) for t in hours])
    with pytest.raises(ValueError, match=r"01 09:30:00\S* follows 2024-03-01 09:30:00"):
        SeriesDates.of("d", pd.DatetimeIndex(["2024-03-01 09:30", "2024-03-01 09:30"], tz=zone))


# New York's clock goes back from 02:00 to 01:00 on 2024-11-03: the bars of
# 01:00-01:45 come twice, the second time an hour later.
NEW_YORK = pd.date_range("2024-10-21", "2024-11-09", freq="15min", tz="America/New_York")
QUARTERS = 100 + np.cumsum(np.random.default_rng(7).standard_normal(len(NEW_YORK)))
AS_UTC = NEW_YORK.tz_convert("UTC").tz_localize(None)


@pytest.mark.parametrize("local,utc", [
    ({}, {}),
    (dict(as_of="2024-11-03"), dict(as_of="2024-11-04 04:59:59")),  # through the local day
    (dict(as_of=pd.Timestamp("2024-11-03 01:30", tz="Etc/GMT+5")),
     dict(as_of="2024-11-03 06:30")),
])
def test_a_zone_aware_index_is_ordered_by_the_instant(local, utc):
    args = dict(K=4, horizons=(8,))
    r = veltrum.analogs(pd.Series(QUARTERS, index=NEW_YORK), **args, **local)
    same = veltrum.analogs(pd.Series(QUARTERS, index=AS_UTC), **args, **utc)
    assert_same_bits(r.analogs["score"], same.analogs["score"])
    assert_same_bits(r.paths, same.paths)
    for column in ("start", "end"):  # shown on the local clock
        assert list(r.analogs[column].dt.tz_convert("UTC").dt.tz_localize(None)) == list(
            same.analogs[column])
    with pytest.raises(ValueError, match="as_of: Cannot infer dst time"):
        veltrum.analogs(pd.Series(QUARTERS, index=NEW_YORK), as_of="2024-11-03 01:30")


HOURLY = pd.Series(100 + np.cumsum(np.random.default_rng(5).standard_normal(24 * 120)),
                   index=pd.date_range("2024-01-01 00:00", periods=24 * 120, freq="h"))


@needs_cli
def test_hourly_bars_as_the_program_reads_them(tmp_path):
    path = tmp_path / "hourly.csv"
    HOURLY.rename("Close").to_csv(path, index_label="Datetime", float_format="%.17g",
                                  date_format="%Y-%m-%d %H:%M:%S")
    expected = program(str(path), ["-K", "4", "-H", "6,24"])
    r = veltrum.analogs(HOURLY, K=4, horizons=(6, 24))
    want = expected["analogs"]
    assert list(r.analogs["end"]) == [pd.Timestamp(x["end_date"]) for x in want]
    assert r.analogs["end"].dt.hour.nunique() > 1  # bars of the day, not days
    assert_same_bits(r.analogs["score"], [x["score"] for x in want])
    assert (r.analogs["end"] - r.analogs["start"] == pd.Timedelta(hours=19)).all()  # R bars


def test_a_zone_aware_walk_forward_is_bounded_on_the_local_clock():
    args = dict(K=4, horizons=(8,), step=3, resamples=100)
    r = veltrum.evaluate(pd.Series(QUARTERS, index=NEW_YORK), from_="2024-11-03",
                         to="2024-11-03 03:00", **args)
    same = veltrum.evaluate(pd.Series(QUARTERS, index=AS_UTC), from_="2024-11-03 04:00",
                            to="2024-11-03 08:00", **args)
    assert list(r.records["as_of"].dt.tz_convert("UTC").dt.tz_localize(None)) == list(
        same.records["as_of"])
    assert_same_bits(r.summary["difference"], same.summary["difference"])
    assert (r.settings["from_"], r.settings["to"]) == ("2024-11-03", "2024-11-03 03:00:00")
