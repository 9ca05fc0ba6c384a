"""Finds and loads the Veltrum shared libraries.

Places tried, in order (the first file found wins):

1. ``VELTRUM_LIBRARY`` (the five-routine library) and ``VELTRUM_ANALOGS_LIBRARY``
   (the analogs engine and the oldest-first entries): a file, or a folder
   holding it.  A library named so loads from there or raises naming it;
   no other copy is tried;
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


def _candidates(stem):
    names = _file_names(stem)
    folders = [_PACKAGE_DIR] + [os.path.join(_SOURCE_ROOT, d) for d in _BUILD_DIRS]
    folders.extend([os.path.join(sys.prefix, "lib"), "/usr/local/lib"])
    for folder in folders:
        for name in names:
            yield os.path.join(folder, name)


def _open(path):
    # 32-bit Windows: Veltrum.dll exports stdcall routines.
    return ctypes.WinDLL(path) if _WIN32_X86 else ctypes.CDLL(path)


def _explicit(stem, env_var, path):
    """The library at the path the user named: it loads, or the error names it."""
    files = [os.path.join(path, n) for n in _file_names(stem)] if os.path.isdir(path) else [path]
    found = [f for f in files if os.path.isfile(f)]
    if not found:
        raise LibraryNotFoundError("%s=%s: no such file%s" % (
            env_var, path, " in that folder (%s)" % ", ".join(_file_names(stem))
            if len(files) > 1 else ""))
    try:
        return _open(found[0])
    except OSError as e:
        raise LibraryNotFoundError("%s=%s: cannot load %s: %s" % (env_var, path, found[0], e)) \
            from None


def load(stem, env_var):
    """Loads the library ``stem`` (``veltrum`` or ``veltrum_analogs``)."""
    explicit = os.environ.get(env_var)
    if explicit:
        return _explicit(stem, env_var, explicit)
    tried = []
    for path in _candidates(stem):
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


@functools.lru_cache(maxsize=None)
def analogs_library():
    """The package's own native library (the analog engine, the oldest-first entries)."""
    library()  # first: it links to the five-routine library by its soname
    lib = load("veltrum_analogs", "VELTRUM_ANALOGS_LIBRARY")
    p, i32, i64, f64 = ctypes.c_void_p, ctypes.c_int32, ctypes.c_int64, ctypes.c_double
    for name, args in (("stoch", [p, i64, i32, p]), ("fatl", [p, i64, p]),
                       ("smooth", [p, i64, f64, i32, p]),
                       ("matrix", [p, i64, i32, i32, i32, i32, i32, p])):
        fn = getattr(lib, "veltrum_oldest_first_" + name)
        fn.argtypes, fn.restype = args, i32
    return lib


@functools.lru_cache(maxsize=None)
def oldest_first_library():
    """The library of the oldest-first entries, or None where the package
    ships the five-routine library alone (the Windows builds); a library
    named by VELTRUM_ANALOGS_LIBRARY must load."""
    try:
        return analogs_library()
    except LibraryNotFoundError:
        if os.environ.get("VELTRUM_ANALOGS_LIBRARY"):
            raise
        return None
