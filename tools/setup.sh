#!/usr/bin/env bash
# Installs what building and testing Veltrum needs on a fresh Debian machine:
# the native and mingw-w64 toolchains, wine (32- and 64-bit), GoogleTest,
# Google Benchmark, CLI11, fmt, clang for the fuzzers, valgrind, librsvg,
# pandoc (the manual page), lintian and unzip (the packages' checks),
# and for the Python package numpy, pandas, pytest, Dask and pip; for 64-bit
# ARM Debian's arm64 cross root (clang compiles for it: the gcc cross
# compiler would remove g++-multilib) and QEMU's user mode; and, only where
# the kernel runs no 32-bit x86 programs, QEMU's emulation of them.
# Does nothing, and says nothing, when everything is already there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. tools/x86-32.sh

packages=(
  cmake ninja-build g++ g++-multilib pkg-config
  googletest libgtest-dev libbenchmark-dev libcli11-dev libfmt-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-posix
  wine wine64 wine32:i386
  clang libclang-rt-14-dev valgrind librsvg2-bin nlohmann-json3-dev
  python3-numpy python3-pandas python3-pytest python3-dask python3-distributed
  python3-pip python3-setuptools python3-wheel python3-venv
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
  binutils-aarch64-linux-gnu
  pandoc lintian unzip time
)
# QEMU 10 runs wine's threads and maps its shared user data; Debian 12's own
# 7.2 does neither.  Debian 12 has 10 in its backports suite.
qemu_major_needed=10

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

apt_install() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  apt_install "${missing[@]}"
}

major() { # VERSION: "1:10.0.2+ds-2" or "10.0.2" -> 10
  local v=${1#*:}
  echo "${v%%.*}"
}

backports=bookworm-backports

# apt's own answer to whether it can install from the backports release: a
# release of that name among the indexes it has fetched for its enabled
# sources (a commented-out or disabled line gives none).  APT_CONFIG may name
# another configuration (its sources and lists), as for apt itself.
backports_usable() {
  apt-cache policy 2>/dev/null | grep "release .*n=$backports," >/dev/null
}

# The backports release enabled (in a file of our own in apt's sources
# directory) and fetched, unless apt can use it already.
enable_backports() {
  backports_usable && return 0
  $sudo apt-get update -qq
  backports_usable && return 0
  local parts uri
  eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
  uri=$(awk '/^URIs:/ { u = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") { print u; exit } }' \
          "$parts"/*.sources 2>/dev/null || true)
  echo "enabling $backports in $parts/veltrum-$backports.sources" >&2
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "${uri:-http://deb.debian.org/debian}" $backports | $sudo tee "$parts/veltrum-$backports.sources" >/dev/null
  $sudo apt-get update -qq
  backports_usable || { echo "apt cannot use $backports even after enabling it in $parts" >&2; return 1; }
}

# QEMU's user-mode emulators (static programs) from Debian, from the
# backports suite on Debian 12, without the package that would register every
# foreign architecture.
install_qemu() {
  local installed target=()
  installed=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  [ -n "$installed" ] && [ "$(major "$installed")" -ge $qemu_major_needed ] && return 0
  if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
    enable_backports
    target=(-t $backports)
  else
    $sudo apt-get update -qq
  fi
  echo "installing: qemu-user ${target[*]}" >&2
  apt_install --no-install-recommends "${target[@]}" qemu-user
}

# Debian's binfmt line for i386 ELF programs: flag F opens the emulator now,
# so it serves every mount namespace and chroot; P and O pass the program's
# own name and file to it.
register_qemu_i386() {
  local fs=/proc/sys/fs/binfmt_misc
  [ -e $fs/register ] || $sudo mount -t binfmt_misc binfmt_misc $fs
  [ -e "$x86_32_entry" ] && echo -1 | $sudo tee "$x86_32_entry" >/dev/null
  $sudo tee $fs/register </usr/share/qemu/binfmt.d/qemu-i386.conf >/dev/null
}

# Sourced (by the test of set-up's checks): the functions only.
[[ ${BASH_SOURCE[0]} == "$0" ]] || return 0

install_packages
# qemu-aarch64 for the 64-bit ARM suite, from the same QEMU package.
command -v qemu-aarch64 >/dev/null || install_qemu

# Nothing to do where 32-bit programs run natively, or already through a
# recent enough emulator.
emulator=$(x86_32_emulator)
if x86_32_runs && { [ -z "$emulator" ] || [ "$(major "${emulator#qemu-i386 }")" -ge $qemu_major_needed ]; }; then
  exit 0
fi
echo "32-bit x86 programs do not run here${emulator:+ through a usable emulator ($emulator)}: setting up QEMU's emulation" >&2
install_qemu
register_qemu_i386
x86_32_runs || { echo "32-bit x86 programs do not run even through $x86_32_entry" >&2; exit 1; }
echo "32-bit x86 programs: $(x86_32_how)" >&2
