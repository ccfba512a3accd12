"""What the tests share, as fixtures: the C side (a helper program over the same library), the
pfh command, and generated directory files."""

import os
import subprocess
from pathlib import Path

import pytest


@pytest.fixture
def helper():
    """helper(*args, stdin=None): the output of the helper program, which reads and writes with
    the C library."""
    program = os.environ.get("PFH_TEST_HELPER")
    if not program:
        pytest.skip("PFH_TEST_HELPER is not set (run the tests through CTest)")

    def run(*args, stdin=None):
        return subprocess.run(
            [program, *map(str, args)], input=stdin, capture_output=True, text=True, check=True
        ).stdout

    return run


@pytest.fixture
def pfh_exe():
    """The pfh command's path."""
    program = os.environ.get("PFH_EXE")
    if not program:
        pytest.skip("PFH_EXE is not set (run the tests through CTest)")
    return program


@pytest.fixture
def pfh_command():
    """pfh_command(*args, text=False): the pfh command's run (a CompletedProcess, output
    captured)."""
    program = os.environ.get("PFH_EXE")
    if not program:
        pytest.skip("PFH_EXE is not set (run the tests through CTest)")

    def run(*args, text=False):
        return subprocess.run([program, *map(str, args)], capture_output=True, text=text)

    return run


@pytest.fixture
def c_records(helper):
    """c_records(path, mode): the C directory reader's records of the file: ("header"|"skipped",
    offset, length) and a last ("end", offset) or ("error", offset, status)."""

    def records(path, mode):
        out = []
        for line in helper("records", mode, path).splitlines():
            kind, *numbers = line.split()
            out.append((kind, *map(int, numbers)))
        return out

    return records


@pytest.fixture
def random_directory(helper):
    """random_directory(path, seed, parts=20): writes a generated directory file with junk,
    damaged and unterminated blocks, and gives its bytes."""

    def write(path, seed, parts=20):
        helper("random", seed, parts, path)
        return Path(path).read_bytes()

    return write


@pytest.fixture(params=[1, 2, 3, 4, 5, 6])
def directory_file(request, tmp_path, random_directory):
    """A generated directory file with junk, damaged and unterminated blocks."""
    path = tmp_path / "PFHDIR.PFH"
    random_directory(path, request.param)
    return path
