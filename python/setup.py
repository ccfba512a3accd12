"""Builds the pfh package with the project's own CMake build, from the project's root."""

import re
import sys
from pathlib import Path

from skbuild import setup

root = Path(__file__).resolve().parent.parent
version = re.search(r"project\(pfh VERSION (\S+)", (root / "CMakeLists.txt").read_text()).group(1)

setup(
    name="pfh",
    version=version,
    description="Read, build, repair and verify PFH file headers",
    license="MIT",
    packages=["pfh"],
    package_dir={"pfh": "src/pfh"},
    package_data={"pfh": ["py.typed", "*.pyi"]},
    python_requires=">=3.9",
    cmake_source_dir="..",
    cmake_install_dir="src",
    cmake_args=[
        "-DPFH_BUILD_PYTHON=ON",
        "-DPFH_BUILD_TESTS=OFF",
        "-DPFH_BUILD_PROGRAMS=OFF",
        "-DPFH_BUILD_BENCHMARKS=OFF",
        "-DPFH_INSTALL=OFF",
        f"-DPython3_EXECUTABLE={sys.executable}",
    ],
)
