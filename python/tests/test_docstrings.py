"""Every example in the package's docstrings runs and prints what it shows;
every public function and report documents each of its parameters or fields
in numpy style."""
import dataclasses
import doctest
import inspect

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


def _public():
    things = [getattr(veltrum, n) for n in veltrum.__all__]
    things += [getattr(veltrum.raw, n) for n in veltrum.raw.__all__]
    try:
        import veltrum.dask as dask
        things += [v for n, v in vars(dask).items()
                   if not n.startswith("_") and getattr(v, "__module__", "") == dask.__name__]
    except ImportError:  # pandas is optional
        pass
    return [t for t in things if inspect.isfunction(t) or dataclasses.is_dataclass(t)]


def _section(doc, title):
    """The names a numpy-style section documents (None when it is absent)."""
    lines = doc.splitlines()
    for i in range(len(lines) - 1):
        if lines[i] == title and set(lines[i + 1]) == {"-"}:
            body = []
            for line, below in zip(lines[i + 2:], lines[i + 3:] + [""]):
                if set(below) == {"-"}:
                    break  # the next section's title
                body.append(line)
            return {name.strip().lstrip("*") for line in body if line and not line[0].isspace()
                    for name in line.split(" : ")[0].split(",")}
    return None


@pytest.mark.parametrize("thing", _public(), ids=lambda t: t.__qualname__)
def test_numpy_style_sections(thing):
    doc = inspect.getdoc(thing)
    if dataclasses.is_dataclass(thing):
        assert _section(doc, "Attributes") >= {f.name for f in dataclasses.fields(thing)}
        return
    assert _section(doc, "Parameters") >= set(inspect.signature(thing).parameters)
    assert _section(doc, "Returns")
