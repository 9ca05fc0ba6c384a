"""Finds and loads the Veltrum shared libraries.

Places tried, in order (the first file found wins):

1. ``VELTRUM_LIBRARY`` (the five-routine library) and ``VELTRUM_ANALOGS_LIBRARY``
   (the analogs engine): a file, or a folder holding it;
2. this package's folder, where ``pip install`` and ``cmake --install`` put
   copies of the libraries;
3. the build tree of the source checkout this package lies in
   (``build/native/src``, ``build/native/python``, ``build/win64/bin``, ...);
4. the installed prefix of this interpreter (``sys.prefix/lib``) and
   ``/usr/local/lib``;
5. the system's own search by file name (``LD_LIBRARY_PATH``, the loader
   cache, the system folders).
"""
import ctypes
import functools
import os
import sys

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_SOURCE_ROOT = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
_WINDOWS = os.name == "nt"
_WIN32_X86 = _WINDOWS and sys.maxsize <= 2**32

if _WINDOWS:
    _BUILD_DIRS = ["build/win32/bin"] if _WIN32_X86 else ["build/win64/bin"]
else:
    _BUILD_DIRS = ["build/native/src", "build/native/python"]


class LibraryNotFoundError(OSError):
    """No usable copy of a Veltrum library was found; the message lists where."""


def _file_names(stem):
    if _WINDOWS:
        return ["Veltrum.dll"] if stem == "veltrum" else [stem + ".dll"]
    if sys.platform == "darwin":
        return ["lib%s.1.dylib" % stem, "lib%s.dylib" % stem]
    return ["lib%s.so.1" % stem, "lib%s.so" % stem]


def _candidates(stem, env_var):
    names = _file_names(stem)
    folders = []
    explicit = os.environ.get(env_var)
    if explicit:
        if os.path.isdir(explicit):
            folders.append(explicit)
        else:
            yield explicit
    folders.append(_PACKAGE_DIR)
    folders.extend(os.path.join(_SOURCE_ROOT, d) for d in _BUILD_DIRS)
    folders.extend([os.path.join(sys.prefix, "lib"), "/usr/local/lib"])
    for folder in folders:
        for name in names:
            yield os.path.join(folder, name)


def _open(path):
    # 32-bit Windows: Veltrum.dll exports stdcall routines.
    return ctypes.WinDLL(path) if _WIN32_X86 else ctypes.CDLL(path)


def load(stem, env_var):
    """Loads the library ``stem`` (``veltrum`` or ``veltrum_analogs``)."""
    tried = []
    for path in _candidates(stem, env_var):
        tried.append(path)
        if os.path.isfile(path):
            try:
                return _open(path)
            except OSError as e:
                tried[-1] += " (%s)" % e
    for name in _file_names(stem):
        tried.append("%s through the system's search" % name)
        try:
            return _open(name)
        except OSError:
            pass
    raise LibraryNotFoundError(
        "cannot load the %s library; looked in:\n  %s\nBuild it (cmake --preset native && "
        "cmake --build --preset native) or set %s to its path."
        % (stem, "\n  ".join(tried), env_var))


@functools.lru_cache(maxsize=None)
def library():
    """The five-routine library, with its signatures declared."""
    lib = load("veltrum", "VELTRUM_LIBRARY")
    p, i32, f64 = ctypes.c_void_p, ctypes.c_int32, ctypes.c_double
    signatures = {
        "SeekTemplate": ([p, i32, i32, p, i32, i32, p, p, i32, i32, i32, i32], None),
        "StochMainOnArrray": ([p, p, i32, i32, i32], None),
        "Fatl": ([p, p, i32, i32], i32),
        "SmoothReverseOnArray": ([p, i32, f64, i32], None),
        "DATA_fill": ([p, i32, i32, p, i32, i32, i32, i32, i32], None),
    }
    for name, (args, result) in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes, fn.restype = args, result
    return lib
