"""veltrum.evaluate: the program's walk-forward, bit for bit; each bar is
veltrum.analogs as of that bar; bad settings refused; many files on Dask,
a result or a one-line error for each."""
import csv
import io
import json
import os
import subprocess

import numpy as np
import pytest

pd = pytest.importorskip("pandas")

import veltrum  # noqa: E402
from conftest import CLI, DATA, assert_same_bits  # noqa: E402

RANGE = dict(horizons=(5, 20), from_="2020-03-02", to="2020-06-30", step=7)


@pytest.fixture(scope="module")
def report(wti):
    return veltrum.evaluate(wti, **RANGE)


def program(*args):
    return subprocess.run([CLI, "evaluate", DATA, "-H", "5,20", "--from", "2020-03-02", "--to",
                           "2020-06-30", "--step", "7", *args], check=True, capture_output=True,
                          text=True).stdout


@pytest.mark.skipif(not os.path.exists(CLI), reason="the veltrum program is not built")
def test_same_bits_as_the_program(report, tmp_path):
    summary = [row for row in csv.DictReader(io.StringIO(program("--format", "csv")))
               if row["figure"] in ("hit_rate", "brier", "mae", "rank_correlation")]
    assert len(summary) == len(report.summary) == 8
    for want, (_, got) in zip(summary, report.summary.iterrows()):
        assert (int(want["horizon"]), want["figure"], want["verdict"]) == (
            got["horizon"], got["figure"], got["verdict"])
        for f in ("analogs", "base", "difference", "low", "high"):
            assert_same_bits(float(want[f] or "nan"), got[f])
    program("--records", str(tmp_path / "records.csv"))
    records = list(csv.DictReader(open(tmp_path / "records.csv")))
    assert len(records) * 2 == len(report.records)
    for want, (_, got) in zip([r for r in records for _ in (5, 20)], report.records.iterrows()):
        h = got["horizon"]
        assert want["as_of"] == str(got["as_of"].date())
        assert_same_bits(float(want["analogs_median_%d" % h] or "nan"), got["analogs_median"])
        assert_same_bits(float(want["base_median_%d" % h] or "nan"), got["base_median"])
        assert int(want["base_rose_%d" % h]) == got["base_rose"]
        assert_same_bits(float(want["outcome_percent_%d" % h] or "nan"), got["outcome_percent"])
        assert_same_bits(float(want["outcome_change_%d" % h] or "nan"), got["outcome_change"])
        ends = report.analog_ends[report.analog_ends["as_of"] == got["as_of"]]
        assert want["analog_ends"].split(";") == [str(d.date()) for d in ends["end_date"]]
    # The former names, kept.
    assert_same_bits(report.records["percent"], report.records["outcome_percent"])
    assert_same_bits(report.records["change"], report.records["outcome_change"])
    assert list(report.analog_ends["end"]) == list(report.analog_ends["end_date"])


def test_each_bar_is_analogs_as_of_it(wti, report):
    for day in pd.unique(report.records["as_of"])[::3]:
        here = veltrum.analogs(wti, horizons=(5, 20), as_of=str(pd.Timestamp(day).date()))
        rows = report.records[report.records["as_of"] == day]
        rates = here.base_rate
        assert_same_bits(rows["analogs_median"], rates[rates["group"] == "analogs"]["percent_median"])
        assert_same_bits(rows["base_median"], rates[rates["group"] == "history"]["percent_median"])
        ends = report.analog_ends[report.analog_ends["as_of"] == day]["end"]
        assert list(ends) == list(here.analogs["end"])


# returns before WTI's day below zero, which it refuses.
@pytest.mark.parametrize("similarity,span", [
    ("stoch+vol", {}), ("shape", {}), ("returns", dict(from_="2019-03-01", to="2019-06-28"))])
def test_each_bar_is_analogs_as_of_it_for_each_similarity(wti, similarity, span):
    report = veltrum.evaluate(wti, similarity=similarity, **dict(RANGE, **span))
    for day in pd.unique(report.records["as_of"])[::3]:
        here = veltrum.analogs(wti, horizons=(5, 20), as_of=str(pd.Timestamp(day).date()),
                               similarity=similarity)
        rows = report.records[report.records["as_of"] == day]
        rates = here.base_rate
        assert_same_bits(rows["analogs_median"], rates[rates["group"] == "analogs"]["percent_median"])
        ends = report.analog_ends[report.analog_ends["as_of"] == day]["end"]
        assert list(ends) == list(here.analogs["end"])


def test_same_answer_on_one_thread_and_four(wti, report):
    one = veltrum.evaluate(wti, threads=1, **RANGE)
    four = veltrum.evaluate(wti, threads=4, **RANGE)
    for column in ("analogs", "difference", "low", "high"):
        assert_same_bits(one.summary[column], four.summary[column])
        assert_same_bits(one.summary[column], report.summary[column])


@pytest.mark.parametrize("settings, message", [
    (dict(step=0), "step 0: must be 1 to 1000000"),
    (dict(resamples=5), "resamples 5: must be 100"),
    (dict(from_="2021-01-01", to="2020-01-01"), "from 2021-01-01 is after to 2020-01-01"),
    (dict(horizons=(0,)), "horizons must be between 1 and 10000, got 0"),
    (dict(seed=-1), "seed must be an integer"),
])
def test_bad_settings_refused(wti, settings, message):
    with pytest.raises(ValueError, match=message):
        veltrum.evaluate(wti, **settings)


def test_many_files_on_dask_a_result_or_an_error_each(tmp_path):
    distributed = pytest.importorskip("distributed")
    import veltrum.dask
    rng = np.random.default_rng(5)
    for k in range(2):
        days = pd.bdate_range("2015-01-01", periods=600, name="Date")
        prices = pd.Series(100 * np.exp(np.cumsum(0.01 * rng.standard_normal(len(days)))),
                           index=days, name="Close")
        prices.round(4).to_csv(tmp_path / ("series%d.csv" % k))
    (tmp_path / "short.csv").write_text("Date,Close\n2020-01-01,1\n2020-01-02,2\n")
    (tmp_path / "broken.csv").write_text("Date,Close\n2020-01-01,1\n2020-01-02,x\n")
    settings = dict(horizons=(5,), step=5, threads=1, resamples=200)
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=2,
                            dashboard_address=None) as client:
        found = veltrum.dask.evaluate_files(str(tmp_path), client, **settings)
    assert sorted(found.errors["file"]) == [str(tmp_path / "broken.csv"), str(tmp_path / "short.csv")]
    for line in found.errors["error"]:
        assert "\n" not in line and line.startswith(str(tmp_path))
    assert "too few" in found.errors.set_index("file").loc[str(tmp_path / "short.csv"), "error"]
    for k in range(2):
        path = str(tmp_path / ("series%d.csv" % k))
        here = veltrum.evaluate(veltrum.dask.read_prices(path), **settings)
        there = found.summary[found.summary["file"] == path]
        assert_same_bits(there["difference"], here.summary["difference"])
        assert_same_bits(there["low"], here.summary["low"])


@pytest.mark.skipif(not os.path.exists(CLI), reason="the veltrum program is not built")
def test_skip_reason_as_the_programs(tmp_path):
    rng = np.random.default_rng(5)
    prices = 50 * np.exp(np.cumsum(rng.normal(0, 0.01, 600)))
    prices[500:540] = prices[500]  # templates in here have no price range
    series = pd.Series(prices, index=pd.date_range("2000-01-03", periods=600, freq="B"), name="Price")
    path = tmp_path / "flat.csv"
    series.to_csv(path, index_label="Date", float_format="%.17g")
    first, last = (str(series.index[i].date()) for i in (480, 580))
    out = subprocess.run([CLI, "evaluate", str(path), "-H", "5", "--columns", "4", "-W", "2", "--from", first,
                          "--to", last, "--format", "json"], check=True, capture_output=True, text=True).stdout
    want = [r["skipped"] for r in json.loads(out)["records"]]
    got = veltrum.evaluate(series, horizons=5, columns=4, W=2, from_=first, to=last).records["skipped"]
    assert list(got) == want
    assert 0 < sum(w is not None for w in want) < len(want)
    assert all(w is None or w.startswith("the newest 20 days have a flat stretch") for w in want)


def test_yardsticks_verdicts_and_trading_as_the_program(report):
    import json
    doc = json.loads(program("--format", "json"))
    want = [(s["horizon"], y["yardstick"], y) for s in doc["summary"] for y in s["yardsticks"]]
    assert len(want) == len(report.yardsticks) == 10
    for (h, name, y), (_, got) in zip(want, report.yardsticks.iterrows()):
        assert (h, name, y["rank_correlation"]["verdict"]) == (got["horizon"], got["yardstick"], got["verdict"])
        figure = y["rank_correlation"]
        for ours, theirs in (("analogs", "analogs"), ("value", "base"), ("low", "low"), ("high", "high")):
            assert_same_bits(float("nan") if figure[theirs] is None else figure[theirs], got[ours])
        assert_same_bits(float("nan") if y["p"] is None else y["p"], got["p"])
    rules = [(s["horizon"], t) for s in doc["summary"] for t in s["trading"]]
    assert len(rules) == len(report.trading) == 14
    for (h, t), (_, got) in zip(rules, report.trading.iterrows()):
        assert (h, t["rule"]) == (got["horizon"], got["rule"])
        for f in ("annual_return", "sharpe", "max_drawdown", "turnover"):
            assert_same_bits(float("nan") if t[f] is None else t[f], got[f])
    assert list(report.verdicts["verdict"]) == [s["verdict"] for s in doc["summary"]]
    assert list(report.verdicts["verdict"]) == ["too few outcomes to judge (13)", "too few outcomes to judge (4)"]
