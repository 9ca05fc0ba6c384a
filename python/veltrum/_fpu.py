"""The x87 precision the template search needs, set by the package as host.

The library never touches the floating-point control settings; its search
results are defined with the x87 unit at its full 64-bit precision.  Windows
starts every thread of a 32-bit process at 53 bits, so there the package
sets 64 bits around each search call (through the C runtime's
``_controlfp_s``) and restores the caller's setting afterwards, also when
the call raises.  Everywhere else the search does not depend on it, and
nothing is done.
"""
import contextlib
import ctypes
import functools
import os
import sys

_WIN32_X86 = os.name == "nt" and sys.maxsize <= 2**32
MCW_PC = 0x00030000  # the precision-control bits of the control word
PC_64 = 0x00000000   # a 64-bit significand: the x87 unit's full precision


@functools.lru_cache(maxsize=None)
def _control_word_routine():
    """``errno_t _controlfp_s(unsigned *current, unsigned new, unsigned mask)``."""
    for runtime in ("ucrtbase", "msvcrt"):
        try:
            routine = ctypes.CDLL(runtime)._controlfp_s
        except (OSError, AttributeError):
            continue
        routine.argtypes = [ctypes.POINTER(ctypes.c_uint), ctypes.c_uint, ctypes.c_uint]
        routine.restype = ctypes.c_int
        return routine
    raise OSError("cannot set the x87 precision for the search: no C runtime with "
                  "_controlfp_s (ucrtbase.dll, msvcrt.dll)")


def _control_word(value, mask):
    """Sets the ``mask`` bits to ``value`` (mask 0: reads); returns the word after."""
    word = ctypes.c_uint()
    if _control_word_routine()(ctypes.byref(word), value, mask) != 0:
        raise OSError("_controlfp_s refused the x87 precision control 0x%x" % value)
    return word.value


@contextlib.contextmanager
def _full_x87_precision():
    saved = _control_word(0, 0) & MCW_PC
    _control_word(PC_64, MCW_PC)
    try:
        yield
    finally:
        _control_word(saved, MCW_PC)


def extended_precision():
    """A context for one search call: the x87 unit at 64-bit precision on
    32-bit Windows, the caller's setting restored on leaving."""
    return _full_x87_precision() if _WIN32_X86 else contextlib.nullcontext()
