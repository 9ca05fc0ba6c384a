"""What the package does as the libraries' host: the library it loads when
one is named, and the x87 precision around each search on 32-bit Windows
(the C runtime's control-word routine replaced by a recording stand-in:
no Windows Python runs here)."""
import ctypes

import numpy as np
import pytest

import veltrum
import veltrum.raw as raw
from veltrum import _fpu, _loader


@pytest.mark.parametrize("stem,env_var", [("veltrum", "VELTRUM_LIBRARY"),
                                          ("veltrum_analogs", "VELTRUM_ANALOGS_LIBRARY")])
@pytest.mark.parametrize("kind", ["missing", "broken", "empty-folder"])
def test_a_named_library_loads_or_the_error_names_it(tmp_path, monkeypatch, stem, env_var, kind):
    path = tmp_path / "lib.so"
    if kind == "broken":
        path.write_text("not a shared library\n")
    elif kind == "empty-folder":
        path = tmp_path
    monkeypatch.setenv(env_var, str(path))
    with pytest.raises(_loader.LibraryNotFoundError) as e:
        _loader.load(stem, env_var)
    assert str(e.value).startswith("%s=%s: " % (env_var, path))
    assert "\n" not in str(e.value)


def test_a_named_folder_is_searched_alone(monkeypatch):
    folder = _loader.os.path.dirname(_loader.library()._name)
    monkeypatch.setenv("VELTRUM_LIBRARY", folder)
    assert _loader.load("veltrum", "VELTRUM_LIBRARY")._name.startswith(folder)


class ControlWord:
    """_controlfp_s over a word starting at 53-bit precision (0x10000), the
    state of a new Windows thread; records every call."""

    def __init__(self):
        self.word, self.calls = 0x9001F, []

    def __call__(self, current, new, mask):
        self.word = (self.word & ~mask) | (new & mask)
        current._obj.value = self.word
        self.calls.append((new, mask))
        return 0


@pytest.fixture
def win32(monkeypatch):
    word = ControlWord()
    monkeypatch.setattr(_fpu, "_WIN32_X86", True)
    monkeypatch.setattr(_fpu, "_control_word_routine", lambda: word)
    return word


def watch(monkeypatch, lib, name, word, fail=False):
    """Records the precision bits at each call of lib.name."""
    seen, routine = [], getattr(lib, name)

    def call(*args):
        seen.append(word.word & _fpu.MCW_PC)
        if fail:
            raise ctypes.ArgumentError("refused")
        return routine(*args)
    monkeypatch.setattr(lib, name, call)
    return seen


def search():
    m = np.linspace(0, 100, 400).reshape(100, 4)
    veltrum.search(m, m[-5:, :2])


def raw_search():
    codes, scores = np.zeros(1, np.int32), np.zeros(1)
    raw.SeekTemplate(np.arange(20.0), 10, 2, np.array([1.0, 2]), 2, 1, codes, scores, 1, 0, 0, 0)


def analogs():
    pd = pytest.importorskip("pandas")
    x = pd.Series(100 + np.sin(np.arange(400) / 7.0), index=pd.bdate_range("2020-01-01",
                                                                           periods=400))
    veltrum.analogs(x, K=2, horizons=(5,))


SEARCHES = [(search, "library", "SeekTemplate"), (raw_search, "library", "SeekTemplate"),
            (analogs, "analogs_library", "veltrum_analogs_find")]


@pytest.mark.parametrize("run,lib,name", SEARCHES, ids=[s[0].__name__ for s in SEARCHES])
def test_search_at_64_bit_precision_and_the_setting_restored(win32, monkeypatch, run, lib, name):
    seen = watch(monkeypatch, getattr(_loader, lib)(), name, win32)
    run()
    assert seen and set(seen) == {_fpu.PC_64}
    assert win32.word == 0x9001F  # the caller's 53 bits back, the other bits never changed
    assert all(mask in (0, _fpu.MCW_PC) for _, mask in win32.calls)


@pytest.mark.parametrize("run,lib,name", SEARCHES, ids=[s[0].__name__ for s in SEARCHES])
def test_setting_restored_when_the_call_raises(win32, monkeypatch, run, lib, name):
    watch(monkeypatch, getattr(_loader, lib)(), name, win32, fail=True)
    with pytest.raises(ctypes.ArgumentError):
        run()
    assert win32.word == 0x9001F


def test_elsewhere_the_control_word_is_left_alone(monkeypatch):
    monkeypatch.setattr(_fpu, "_control_word_routine", lambda: pytest.fail("called"))
    if not _fpu._WIN32_X86:
        search()
