"""What the tests share: the C side (a helper program over the same library) and generated
directory files."""

import os
import subprocess
from pathlib import Path

import pytest

HELPER = os.environ.get("PFH_TEST_HELPER")
PFH_EXE = os.environ.get("PFH_EXE")


def helper(*args, stdin=None):
    if not HELPER:
        pytest.skip("PFH_TEST_HELPER is not set (run the tests through CTest)")
    return subprocess.run(
        [HELPER, *map(str, args)], input=stdin, capture_output=True, text=True, check=True
    ).stdout


def c_records(path, mode):
    """The C directory reader's records of the file: ("header"|"skipped", offset, length) and a
    last ("end", offset) or ("error", offset, status)."""
    out = []
    for line in helper("records", mode, path).splitlines():
        kind, *numbers = line.split()
        out.append((kind, *map(int, numbers)))
    return out


def random_directory(path, seed, parts=20):
    helper("random", seed, parts, path)
    return Path(path).read_bytes()


@pytest.fixture(params=[1, 2, 3, 4, 5, 6])
def directory_file(request, tmp_path):
    """A generated directory file with junk, damaged and unterminated blocks."""
    path = tmp_path / "PFHDIR.PFH"
    random_directory(path, request.param)
    return path
