#!/usr/bin/env bash
# Checks the release packages as a user meets them, outside the build trees
# and without LD_LIBRARY_PATH: the Debian package extracted into a scratch
# root (its program, manual page, CMake and pkg-config files through the
# install consumer, Python package; lintian), then installed, imported from as
# root, removed and purged by dpkg in a copy-on-write view of this machine;
# the .tar.gz unpacked, and the Windows .zip unpacked into a folder
# with spaces, its veltrum.exe run under wine (backslashed paths, CR LF input,
# the same JSON and chart as the Linux program) and its DLLs' imports; the
# Windows Python package's DLLs, loaded under wine as ctypes loads them.
# Usage: check.sh LINUX_PACKAGES_DIR WINDOWS_PACKAGES_DIR [WIN64_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
root_dir=$PWD
linux=$(realpath "$1") windows=$(realpath "$2") win64_build=$(realpath "${3:-build/win64}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
has_files() { # ROOT FILE...: every FILE lies under ROOT
  local root=$1 f missing=0
  shift
  for f in "$@"; do [ -e "$root/$f" ] || { fail "$(basename "$root"): no $f"; missing=1; }; done
  return $missing
}
one() { # DIR PATTERN: the one file in DIR that matches
  local matches=("$1"/$2)
  [ ${#matches[@]} -eq 1 ] && [ -e "${matches[0]}" ] || { echo "not one file: $1/$2" >&2; return 1; }
  echo "${matches[0]}"
}
deb=$(one "$linux" "veltrum_*.deb")
tgz=$(one "$linux" "veltrum-*-linux-*.tar.gz")
zip=$(one "$windows" "veltrum-*-windows.zip")
ls -l "$deb" "$tgz" "$zip" | awk '{ printf "%9d bytes  %s\n", $5, $NF }'

# The analogs of the bundled series, as JSON and as a chart, as the reference
# for every copy of the program (one file name, so the reports agree).
prices="$scratch/prices dir"
mkdir -p "$prices"
cp data/wti-daily.csv "$prices/wti-daily.csv"
sed 's/$/\r/' data/wti-daily.csv >"$prices/wti-crlf.csv"

python_check='
import re, sys, veltrum
from veltrum import _loader
_loader.load("veltrum", "VELTRUM_LIBRARY"), _loader.load("veltrum_analogs", "VELTRUM_ANALOGS_LIBRARY")
assert list(veltrum.stoch([3.0, 1, 4, 1, 5, 9, 2, 6], period=3)[2:4]) == [100.0, 0.0]
maps = open("/proc/self/maps").read()
for name in ("libveltrum.so", "libveltrum_analogs.so", "veltrum/__init__.py"):
    where = set(re.findall(r"(/\S*" + re.escape(name) + r"\S*)", maps)) or {veltrum.__file__}
    outside = [w for w in where if name in w and not w.startswith(sys.argv[1])]
    assert not outside, "%s from %s" % (name, outside)
'

# --- the Debian package, extracted (where no space is: pkg-config's flags
# cannot carry one)
root="$scratch/deb-root"
dpkg-deb -x "$deb" "$root"
if has_files "$root" usr/bin/veltrum usr/include/veltrum.h usr/lib/libveltrum.so.1 \
     usr/lib/cmake/Veltrum/VeltrumConfig.cmake usr/lib/pkgconfig/veltrum.pc \
     usr/share/man/man1/veltrum.1.gz usr/share/doc/veltrum/copyright \
     usr/lib/python3/dist-packages/veltrum/__init__.py \
     usr/lib/python3/dist-packages/veltrum/libveltrum_analogs.so.1; then
  ok ".deb holds the library, header, CMake and pkg-config files, program, manual page, Python package"
fi
# The library of each copy of the program is the one beside it, not one the
# system (or LD_LIBRARY_PATH) might offer.
from_tree() { # PROGRAM LIBDIR: PROGRAM loads libveltrum from LIBDIR
  local loaded
  loaded=$(ldd "$1" | sed -n 's/^\tlibveltrum\.so\.1 => \(.*\) (0x.*/\1/p')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$2/libveltrum.so.1")" ]
}
from_tree "$root/usr/bin/veltrum" "$root/usr/lib" && ok ".deb's veltrum loads the library beside it" ||
  fail ".deb's veltrum loads $(ldd "$root/usr/bin/veltrum" | grep libveltrum)"
if (cd "$prices" && "$root/usr/bin/veltrum" analogs wti-daily.csv --format json --chart linux.svg) \
     >"$scratch/linux.json" && [ -s "$scratch/linux.json" ] && [ -s "$prices/linux.svg" ]; then
  ok ".deb's veltrum analogs"
else
  fail ".deb's veltrum analogs"
fi
if INSTALLED_PREFIX="$root/usr" bash tests/install/install_test.sh - tests/install/consumer cc; then
  ok "install consumer against the .deb's files (find_package and pkg-config)"
else
  fail "install consumer against the .deb's files"
fi
# Installed, the library lies in the interpreter's prefix (/usr/lib), where
# the loader looks: here it is named.
if VELTRUM_LIBRARY="$root/usr/lib/libveltrum.so.1" PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "$python_check" "$root"; then
  ok ".deb's Python package loads its libraries from the package"
else
  fail ".deb's Python package"
fi
warnings=$(zcat "$root/usr/share/man/man1/veltrum.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] && ok "manual page renders without a warning" || fail "manual page: $warnings"
if lintian --fail-on error "$deb"; then
  ok "lintian: no error"
else
  fail "lintian found errors"
fi
# Installed, used as root, removed and purged by dpkg.
if tests/packages/dpkg_lifecycle.sh "$deb" data/wti-daily.csv "$scratch/linux.json" "$python_check"; then
  ok ".deb installed, run, imported from, removed and purged by dpkg"
else
  fail ".deb through dpkg"
fi

# --- the .tar.gz: a tree to unpack anywhere; its Python package carries both libraries
tar -xzf "$tgz" -C "$scratch"
tree=$(one "$scratch" "veltrum-*-linux-*/")
if has_files "$tree" bin/veltrum include/veltrum.h lib/libveltrum.so.1 lib/pkgconfig/veltrum.pc \
     lib/cmake/Veltrum/VeltrumConfig.cmake share/man/man1/veltrum.1.gz; then
  ok ".tar.gz holds the library, header, CMake and pkg-config files, program, manual page"
fi
site=$(one "$tree" "lib/python3*/*-packages")
if PYTHONPATH="$site" /usr/bin/python3 -c "$python_check" "$tree" &&
   from_tree "$tree/bin/veltrum" "$tree/lib" &&
   (cd "$prices" && "$tree/bin/veltrum" analogs wti-daily.csv --format json) | cmp -s - "$scratch/linux.json"; then
  ok ".tar.gz's program and Python package, from where it was unpacked"
else
  fail ".tar.gz's program or Python package"
fi

# --- the Windows .zip, unpacked into a folder with spaces
unzip -q "$zip" -d "$scratch/windows files"
win=$(one "$scratch/windows files" "veltrum-*-windows/")
if has_files "$win" veltrum.exe README.md include/veltrum.h x86/Veltrum.dll x86/Veltrum.def \
     x86/Veltrum.lib x64/Veltrum.dll; then
  ok ".zip holds veltrum.exe, both DLLs, the .def and import library, the header, the README"
fi
# Every DLL the Windows files import is the system's (or Veltrum.dll beside them).
for f in veltrum.exe x64/Veltrum.dll x86/Veltrum.dll; do
  imports=$(objdump -p "$win/$f" | sed -n 's/^\tDLL Name: //p' | grep -viE '^(kernel32|msvcrt|user32|advapi32)\.dll$' || true)
  [ -z "$imports" ] && ok "$f imports system DLLs only" || fail "$f imports $imports"
done
exports=$(objdump -p "$win/x86/Veltrum.dll" | sed -n 's/^\t\[ *[0-9]*\] \([A-Za-z_]*\)$/\1/p' | sort | tr '\n' ' ')
expected=$(sed -n 's/^ *\([A-Za-z_]*\) *@ *[0-9].*/\1/p' src/interface/veltrum_x86.def | sort | tr '\n' ' ')
[ -n "$exports" ] && [ "$exports" = "$expected" ] && ok "x86/Veltrum.dll exports $exports" ||
  fail "x86/Veltrum.dll exports '$exports', its .def '$expected'"

export WINEDEBUG=-all
wine="$root_dir/cmake/wine-test.sh"
exe=$(winepath -w "$win/veltrum.exe" 2>/dev/null)
(cd "$prices" && "$wine" "$exe" analogs wti-daily.csv --format json --chart windows.svg) \
  >"$scratch/windows.json" 2>"$scratch/windows.err" || cat "$scratch/windows.err" >&2
cmp -s "$scratch/windows.json" "$scratch/linux.json" &&
  ok "veltrum.exe analogs: the same JSON as the Linux program" ||
  fail "veltrum.exe analogs: JSON differs from the Linux program's"
cmp -s "$prices/windows.svg" "$prices/linux.svg" &&
  ok "veltrum.exe analogs: the same chart" || fail "veltrum.exe analogs: the chart differs"
# A backslashed path through a folder with spaces, and CR LF line ends:
# the same report but for the file's name.
(cd "$scratch" && "$wine" "$exe" analogs 'prices dir\wti-crlf.csv' --format json) \
  >"$scratch/crlf.json" 2>"$scratch/crlf.err" || cat "$scratch/crlf.err" >&2
if grep -qF '"file": "prices dir\\wti-crlf.csv"' "$scratch/crlf.json" &&
   diff <(grep -v '"file":' "$scratch/crlf.json") <(grep -v '"file":' "$scratch/linux.json") >/dev/null; then
  ok "veltrum.exe: a backslashed path with spaces, CR LF lines"
else
  fail "veltrum.exe: a backslashed path with spaces, CR LF lines"
fi
# A bad file: one line naming it, status 2, under wine too.
status=0
(cd "$scratch" && "$wine" "$exe" analogs 'prices dir\none.csv') >/dev/null 2>"$scratch/bad.err" || status=$?
[ $status -eq 2 ] && [ "$(wc -l <"$scratch/bad.err")" -eq 1 ] &&
  grep -qF 'veltrum: prices dir\none.csv: cannot open' "$scratch/bad.err" &&
  ok "veltrum.exe: a missing file, one line and status 2" ||
  fail "veltrum.exe: a missing file gave status $status: $(cat "$scratch/bad.err")"

# --- the Windows Python package: the DLLs it ships under the names its loader seeks
pkg="$scratch/windows python"
if VELTRUM_BUILD_DIR="$win64_build" /usr/bin/python3 -m pip install -q --no-build-isolation --no-deps \
     --no-compile --target "$pkg" ./python >"$scratch/pip.log" 2>&1; then
  names=$(cd python && /usr/bin/python3 -c '
from veltrum import _loader
_loader._WINDOWS = True
print(" ".join(n for s in ("veltrum", "veltrum_analogs") for n in _loader._file_names(s)))')
  for name in $names; do
    [ -f "$pkg/veltrum/$name" ] && objdump -f "$pkg/veltrum/$name" | grep -q 'pei-x86-64' &&
      ok "Windows Python package ships $name (64-bit)" || fail "Windows Python package lacks $name"
  done
  # Loaded as ctypes loads them, from another folder, the analogs DLL first:
  # it finds Veltrum.dll beside it, and each has every routine of its interface.
  routines=$(sed -n 's/^ *\([A-Za-z_]*\) *@.*/\1/p' src/interface/veltrum_x64.def | paste -sd,)
  analogs=$(grep -o 'extern "C" [^(]*\bveltrum_analogs_[a-z]*(' python/native/veltrum_analogs.cpp |
              grep -o 'veltrum_analogs_[a-z]*' | paste -sd,)
  x86_64-w64-mingw32-gcc-posix -O2 -static -o "$scratch/load_like_ctypes.exe" tests/packages/load_like_ctypes.c
  if (cd "$scratch" && "$wine" load_like_ctypes.exe "$(winepath -w "$pkg/veltrum" 2>/dev/null)" \
        "veltrum_analogs.dll:$analogs" "Veltrum.dll:$routines"); then
    ok "its DLLs load as ctypes loads them, with every routine ($routines; $analogs)"
  else
    fail "its DLLs do not load as ctypes loads them"
  fi
else
  cat "$scratch/pip.log" >&2
  fail "Windows Python package: pip install"
fi

echo "packages: $failures failed"
[ $failures -eq 0 ]
