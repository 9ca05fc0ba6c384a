"""Every example in the package's docstrings runs and prints what it shows."""
import doctest

import pytest

import veltrum
import veltrum.analog_search
import veltrum.raw
import veltrum.routines
import veltrum.template_search
from conftest import REPO

MODULES = [veltrum, veltrum.raw, veltrum.routines, veltrum.template_search, veltrum.analog_search]


@pytest.mark.parametrize("module", MODULES, ids=[m.__name__ for m in MODULES])
def test_examples(module, monkeypatch):
    monkeypatch.chdir(REPO)  # the examples read data/ from the checkout
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0
    assert result.failed == 0
