"""Builds the pfh package with the project's own CMake build, from the project's root."""

import re
import shutil
import sys
from pathlib import Path

from skbuild import setup
from skbuild.constants import CMAKE_BUILD_DIR, CMAKE_INSTALL_DIR, SETUPTOOLS_INSTALL_DIR

here = Path(__file__).resolve().parent
root = here.parent
version = re.search(r"project\(pfh VERSION (\S+)", (root / "CMakeLists.txt").read_text()).group(1)

# What an earlier build installed and staged stays in _skbuild, and a file since deleted would
# go into the wheel: those folders start empty. The compiled objects are kept, the build knows
# when they are out of date, unless they were built for another tree (a copied or moved one,
# whose cache would install into the old tree) or another interpreter: then all goes.
for stale in (CMAKE_INSTALL_DIR(), SETUPTOOLS_INSTALL_DIR()):
    shutil.rmtree(here / stale, ignore_errors=True)
build_dir = here / CMAKE_BUILD_DIR()
cache = build_dir / "CMakeCache.txt"
if cache.exists():
    text = cache.read_text(errors="replace")
    entries = dict(re.findall(r"^(\w+):[A-Z]+=(.*)$", text, re.M))
    expected = {
        "CMAKE_CACHEFILE_DIR": build_dir,
        "CMAKE_HOME_DIRECTORY": root,
        "_Python3_EXECUTABLE": Path(sys.executable),
    }
    if any(Path(entries.get(k, "")).resolve() != v.resolve() for k, v in expected.items()):
        shutil.rmtree(build_dir)

setup(
    name="pfh",
    version=version,
    description="Read, build, repair and verify PFH file headers",
    long_description=(here / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    license="MIT",
    license_files=["../LICENSE"],  # the notice the licence asks every copy to carry
    classifiers=[
        "Development Status :: 5 - Production/Stable",
        "Intended Audience :: Developers",
        "License :: OSI Approved :: MIT License",
        "Operating System :: POSIX :: Linux",
        "Programming Language :: C++",
        "Programming Language :: Python :: 3",
        "Programming Language :: Python :: Implementation :: CPython",
        "Topic :: System :: Archiving",
    ],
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
