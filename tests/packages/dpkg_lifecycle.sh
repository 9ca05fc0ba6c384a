#!/usr/bin/env bash
# The Debian package as a user meets it: installed by dpkg, its program run
# and its Python package imported by root from the system's folders (no
# LD_LIBRARY_PATH), then removed and purged, each step checked.  All of it
# happens in a copy-on-write view of this machine (an overlay of / in a
# private mount namespace, torn down with it), so that nothing reaches the
# machine's own files or package database.
# Usage: dpkg_lifecycle.sh DEB PRICES_CSV REFERENCE_JSON [PYTHON_CHECK]
# (as root, or where user namespaces let an overlay be mounted).  The program
# run on PRICES_CSV must print REFERENCE_JSON; PYTHON_CHECK, a Python program,
# is run with the prefix the package's files must come from.
set -euo pipefail

inside() { # PRICES_NAME: in the view, from the folder holding the files
  local failures=0 prices=$1 site=/usr/lib/python3/dist-packages/veltrum
  step() { # WHAT COMMAND...
    local what=$1
    shift
    if "$@" >step.log 2>&1; then echo "ok: $what"; else
      echo "FAILED: $what" >&2
      cat step.log >&2
      failures=$((failures + 1))
    fi
  }
  step "dpkg -i" dpkg -i package.deb
  step "veltrum analogs, installed" bash -c 'veltrum analogs "$0" --format json | cmp - reference.json' "$prices"
  step "the Python package byte-compiled at install" compgen -G "$site/__pycache__/*.pyc"
  step "import veltrum as root, from /usr" /usr/bin/python3 python_check.py /usr
  step "dpkg -r" dpkg -r veltrum
  step "nothing of the Python package left" test ! -e "$site"
  step "import veltrum fails after removal" \
    /usr/bin/python3 -c 'import importlib.util as u; assert u.find_spec("veltrum") is None'
  step "the program and library gone, and from the loader's cache" \
    bash -c '! command -v veltrum && ! compgen -G "/usr/lib/libveltrum*" && ! ldconfig -p | grep -q libveltrum'
  step "dpkg -P" dpkg -P veltrum
  step "dpkg knows it no more" bash -c '! compgen -G "/var/lib/dpkg/info/veltrum.*" &&
    [ "$(dpkg-query -W -f="\${db:Status-Status}" veltrum 2>/dev/null || echo not-installed)" = not-installed ]'
  return $failures
}

if [ "${1:-}" = --inside ]; then
  cd "$2"
  inside "$3"
  exit
fi

deb=$1 prices=$2 reference=$3 python_check=${4:-pass}
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
cp "$deb" "$files/package.deb"
cp "$prices" "$files/"
cp "$reference" "$files/reference.json"
printf '%s\n' "$python_check" >"$files/python_check.py"
cp "$0" "$files/dpkg_lifecycle.sh"
mkdir "$files/cow"
[ "$(id -u)" -eq 0 ] && fake_root=() || fake_root=(--map-root-user)
# The overlay's upper layer in a tmpfs: an upper layer cannot lie on an overlay.
unshare "${fake_root[@]}" --mount --propagation private bash -c '
  set -e
  files=$1 cow=$1/cow prices=$2
  mount -t tmpfs veltrum-cow "$cow"
  mkdir "$cow/upper" "$cow/work" "$cow/root"
  mount -t overlay veltrum-cow -o "lowerdir=/,upperdir=$cow/upper,workdir=$cow/work" "$cow/root"
  mount --rbind /dev "$cow/root/dev"
  mount -t proc proc "$cow/root/proc"
  mkdir "$cow/root/veltrum-check"
  mount --bind "$files" "$cow/root/veltrum-check"
  exec chroot "$cow/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash /veltrum-check/dpkg_lifecycle.sh --inside /veltrum-check "$prices"' unshare "$files" "$(basename "$prices")"
