"""cmake --install puts the package where the Python it was built for finds
packages of the install prefix."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("TS1_BUILD_DIR")
CMAKE = os.environ.get("TS1_CMAKE", "cmake")


@pytest.mark.skipif(not BUILD, reason="TS1_BUILD_DIR names no build folder")
def test_the_installed_package_imports(tmp_path):
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(tmp_path)], check=True, capture_output=True)
    site = tmp_path / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "dist-packages"
    code = "import testingshift1; print(testingshift1.__file__); print(testingshift1.Network.__name__)"
    done = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=str(site)),
                          cwd=tmp_path, capture_output=True, text=True, check=True)
    assert done.stdout.split() == [str(site / "testingshift1" / "__init__.py"), "Network"]
    # For the default prefix that folder is on Debian's python3's path.
    if sys.executable == "/usr/bin/python3":
        assert str(site).replace(str(tmp_path), "/usr/local") in sys.path
