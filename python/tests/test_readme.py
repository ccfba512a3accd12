"""The README's Python example runs as shown, on a directory file of generated headers."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import pfh

README = Path(__file__).resolve().parents[2] / "README.md"


def readme_example():
    if not README.exists():
        pytest.skip("no README.md beside the package's sources")
    python_part = README.read_text().split("### Python", 1)[1]
    return re.search(r"```python\n(.*?)```", python_part, re.S).group(1)


def test_the_readme_example_runs_as_shown(tmp_path):
    entries = [pfh.build_header(file_number=n, title=f"entry {n}") for n in (1, 2)]
    (tmp_path / "PFHDIR.PFH").write_bytes(entries[0] + b"junk" + entries[1])
    package = Path(pfh.__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONPATH=str(package))
    run = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    offset = len(entries[0])
    assert run.stdout.splitlines() == [
        "0 1 entry 1",
        f"skipped 4 bytes at {offset}",
        f"{offset + 4} 2 entry 2",
    ]
    check = pfh.verify(tmp_path / "REPORT.PFH")
    assert check.ok and not check.directory
