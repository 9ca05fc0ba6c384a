"""The analogs of a folder of series on a local Dask cluster of worker
processes: the same tables as each file searched here."""
import os

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
pytest.importorskip("distributed")

import veltrum  # noqa: E402
import veltrum.dask  # noqa: E402
from conftest import REPO, assert_same_bits  # noqa: E402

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


def test_a_bad_file_is_named(folder, client, tmp_path):
    bad = tmp_path / "short.csv"
    bad.write_text("Date,Close\n2020-01-01,1\n2020-01-02,2\n")
    with pytest.raises(ValueError, match="short.csv: series: .*too few"):
        veltrum.dask.analogs_of_files([bad], client, **SETTINGS)
