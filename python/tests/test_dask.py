"""The analogs of a folder of series on a local Dask cluster of worker
processes: the same tables as each file searched here."""
import os
import subprocess

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
pytest.importorskip("distributed")

import veltrum  # noqa: E402
import veltrum.dask  # noqa: E402
from conftest import CLI, REPO, assert_same_bits  # noqa: E402

SETTINGS = dict(K=3, horizons=(5, 20))


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    path = tmp_path_factory.mktemp("prices")
    rng = np.random.default_rng(11)
    for k in range(4):
        days = pd.bdate_range("2015-01-01", periods=700 + 50 * k, name="Date")
        prices = pd.Series(100 * np.exp(np.cumsum(0.01 * rng.standard_normal(len(days)))),
                           index=days, name="Close")
        prices.round(4).to_csv(path / ("series%d.csv" % k))
    return path


@pytest.fixture(scope="module")
def mixed(folder, tmp_path_factory):
    """Good files in the forms the program reads, and files it refuses."""
    path = tmp_path_factory.mktemp("mixed")
    good = pd.read_csv(folder / "series0.csv")
    wide = pd.DataFrame({"DATE": good["Date"], "OPEN": good["Close"] - 1,
                         "HIGH": good["Close"] + 1, "LOW": good["Close"] - 2,
                         "CLOSE": good["Close"], "VOLUME": 1000})
    wide.to_csv(path / "a-wide.csv", index=False)
    good[::-1].to_csv(path / "b-newest-first.csv", index=False)
    (path / "c-bad-number.csv").write_text("Date,Close\n2020-01-01,1\n2020-01-02,oops\n")
    (path / "d-too-short.csv").write_text(good[:40].to_csv(index=False))
    (path / "e-no-dates.csv").write_text("Close\n1\n2\n")
    (path / "f-empty.csv").write_text("")
    return path


def program_error(path):
    done = subprocess.run([CLI, "analogs", str(path), "-K", "3", "-H", "5,20"],
                          capture_output=True, text=True)
    assert done.returncode == 2
    return done.stderr.strip().replace("veltrum: ", "", 1)


@pytest.mark.skipif(not os.path.exists(CLI), reason="the veltrum program is not built")
def test_each_file_gives_its_result_or_the_programs_one_line_error(mixed, client, monkeypatch):
    found = veltrum.dask.analogs_of_files(str(mixed), client, **SETTINGS)
    assert sorted(found.analogs["file"].unique()) == [
        str(mixed / "a-wide.csv"), str(mixed / "b-newest-first.csv")]
    assert list(found.errors["file"]) == [str(mixed / n) for n in (
        "c-bad-number.csv", "d-too-short.csv", "e-no-dates.csv", "f-empty.csv")]
    monkeypatch.chdir(mixed)  # the program names a file as seen from where it runs
    for path, error in zip(found.errors["file"], found.errors["error"]):
        assert "\n" not in error
        assert error.replace(str(mixed) + os.sep, "") == program_error(os.path.basename(path))
    wide = found.analogs[found.analogs["file"] == str(mixed / "a-wide.csv")]
    newest_first = found.analogs[found.analogs["file"] == str(mixed / "b-newest-first.csv")]
    assert_same_bits(wide["score"], newest_first["score"])
    assert list(wide["end"]) == list(newest_first["end"])


def test_bad_settings_raise_before_any_task(folder, client):
    with pytest.raises(ValueError, match="template_band must be between 0 and 8"):
        veltrum.dask.analogs_of_files(str(folder), client, template_band=2**31 - 1)


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    # Worker processes import this checkout's package, as installed ones would.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join([os.path.join(REPO, "python")] + (
        [saved] if saved else []))
    try:
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as c:
            yield c
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


def test_folder_on_worker_processes(folder, client):
    found = veltrum.dask.analogs_of_files(str(folder), client, **SETTINGS)
    assert sorted(found.analogs["file"].unique()) == sorted(str(p) for p in folder.glob("*.csv"))
    workers = client.run(os.getpid)
    assert len(set(workers.values()) - {os.getpid()}) == 2  # the work ran in other processes
    for path in folder.glob("*.csv"):
        here = veltrum.analogs(veltrum.dask.read_prices(path), **SETTINGS)
        there = found.analogs[found.analogs["file"] == str(path)]
        assert list(there["end"]) == list(here.analogs["end"])
        assert_same_bits(there["score"], here.analogs["score"])
        rates = found.base_rate[found.base_rate["file"] == str(path)]
        assert_same_bits(rates["median"], here.base_rate["median"])
