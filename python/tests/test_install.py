"""Both ways of installing work offline and give a package that finds its
libraries on its own; a package without them says where it looked."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import REPO

BUILD = os.path.join(REPO, "build", "native")
needs_build = pytest.mark.skipif(
    not os.path.exists(os.path.join(BUILD, "python", "libveltrum_analogs.so.1")),
    reason="the native build with the analogs library is missing")

CHECK = """
import os, veltrum, veltrum._loader, veltrum.analog_search
here = os.path.dirname(veltrum.__file__)
assert veltrum._loader.library()._name.startswith(here), veltrum._loader.library()._name
assert veltrum.analog_search._engine()._name.startswith(here)
print(veltrum.stoch([3.0, 1, 4, 1, 5], period=3).tolist())
"""


def run_installed(site, tmp_path, code=CHECK):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELTRUM_")}
    env["PYTHONPATH"] = str(site)
    return subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True)


def check_installed(site, tmp_path):
    done = run_installed(site, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[nan, nan, 100.0, 0.0, 100.0]"


@needs_build
def test_pip_install_offline(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(os.path.join(REPO, "python"), source,
                    ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    site = tmp_path / "site"
    env = dict(os.environ, VELTRUM_BUILD_DIR=BUILD, PIP_NO_INDEX="1")
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation",
                    "--no-deps", "--target", str(site), str(source)],
                   check=True, env=env, capture_output=True)
    check_installed(site, tmp_path)


@needs_build
def test_cmake_install(tmp_path):
    subprocess.run(["cmake", "--install", BUILD, "--component", "python", "--prefix",
                    str(tmp_path / "prefix")], check=True, capture_output=True)
    site = [os.path.join(d, p) for d, dirs, _ in os.walk(tmp_path / "prefix") for p in dirs
            if p == "veltrum"]
    assert len(site) == 1
    check_installed(os.path.dirname(site[0]), tmp_path)


def test_missing_library_says_where_it_looked(tmp_path):
    shutil.copytree(os.path.join(REPO, "python", "veltrum"), tmp_path / "veltrum",
                    ignore=shutil.ignore_patterns("*.so*", "__pycache__"))
    done = run_installed(tmp_path, tmp_path, "import veltrum; veltrum.stoch([1.0, 2, 3], 2)")
    assert done.returncode != 0
    assert "LibraryNotFoundError: cannot load the veltrum library; looked in:" in done.stderr
    assert str(tmp_path / "veltrum" / "libveltrum.so.1") in done.stderr
    assert "VELTRUM_LIBRARY" in done.stderr
