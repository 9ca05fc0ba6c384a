"""Shared fixtures: the package under test, the sample series and hostile values.

The package is imported from this checkout (python/veltrum) unless
VELTRUM_TEST_INSTALLED is set, and loads the library the loader finds
(VELTRUM_LIBRARY first).
"""
import os
import sys

import numpy as np
import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if not os.environ.get("VELTRUM_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(REPO, "python"))

DATA = os.path.join(REPO, "data", "wti-daily.csv")
CLI = os.path.join(REPO, "build", "native", "bin", "veltrum")


def bits(a):
    """The exact bits of every double, NaN payloads and the sign of zero included."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def assert_same_bits(actual, expected):
    np.testing.assert_array_equal(bits(actual), bits(expected))


def nan_with_payload(payload, sign=0):
    return np.array([(sign << 63) | 0x7FF8000000000000 | payload], np.uint64).view(np.float64)[0]


@pytest.fixture(scope="session")
def wti():
    pd = pytest.importorskip("pandas")
    return pd.read_csv(DATA, index_col="Date", parse_dates=True)["Price"]


@pytest.fixture(scope="session")
def hostile():
    """A price-like series laced with NaNs of several payloads, infinities,
    signed zeros, flat stretches and values past +/-100000."""
    rng = np.random.default_rng(20261214)
    x = 50 + np.cumsum(rng.standard_normal(3000))
    specials = [nan_with_payload(0x1234), nan_with_payload(0xBEEF, sign=1), np.inf, -np.inf,
                -0.0, 0.0, 1e300, -1e300, 5e-324, 250000.0, -250000.0]
    where = rng.choice(len(x), size=120, replace=False)
    x[where] = [specials[i % len(specials)] for i in range(len(where))]
    x[1000:1040] = 42.0  # flat stretch
    return x
