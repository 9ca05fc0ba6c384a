"""Copies the built Veltrum libraries into the package, so that an installed
package needs nothing else: from VELTRUM_BUILD_DIR, else the checkout's
build/native.  Without a build the package installs alone and finds the
libraries at run time (see veltrum/_loader.py)."""
import glob
import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ["libveltrum.so.1", "libveltrum_analogs.so.1", "Veltrum.dll", "veltrum_analogs.dll"]


class build_with_libraries(build_py):
    def run(self):
        super().run()
        build_dir = os.environ.get("VELTRUM_BUILD_DIR",
                                   os.path.join(HERE, os.pardir, "build", "native"))
        target = os.path.join(self.build_lib, "veltrum")
        for name in LIBRARIES:
            for path in glob.glob(os.path.join(build_dir, "*", name)):
                shutil.copyfile(path, os.path.join(target, name))  # follows the symlinks
                print("veltrum: packaged %s" % path)
                break


class BinaryDistribution(Distribution):
    def has_ext_modules(self):  # a wheel for this platform: it carries shared libraries
        return True


setup(cmdclass={"build_py": build_with_libraries}, distclass=BinaryDistribution)
