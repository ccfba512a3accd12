"""Faults found from outside, as the package meets them: inputs that turn into FIFOs while they
are opened, a link named as the output, a folder whose path is too long."""

import json
import os
import subprocess
import threading

import pytest

import pfh


def new_file(run_pfh, folder, name, **options):
    (folder / "body").write_bytes(b"some body\n")
    args = ["new", "--quiet", "--force"]
    for key, value in options.items():
        args += ["--" + key.replace("_", "-"), value]
    r = run_pfh(*args, folder / "body", folder / name)
    assert r.returncode == 0, r.stderr
    (folder / "body").unlink()


def leading_header(run_pfh, path):
    r = run_pfh("index", path, "-")
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_index_takes_the_target_of_a_link_named_out(pfh_command, tmp_path):
    new_file(pfh_command, tmp_path, "F0.PFH", file_number="1")
    new_file(pfh_command, tmp_path, "OUT.PFH", file_number="2")
    expected = leading_header(pfh_command, tmp_path / "F0.PFH") + leading_header(
        pfh_command, tmp_path / "OUT.PFH")
    os.symlink("OUT.PFH", tmp_path / "sym.PFH")
    result = pfh.index([tmp_path / "F0.PFH", tmp_path / "OUT.PFH"], tmp_path / "sym.PFH",
                       force=True)
    assert result.skipped == []
    assert result.headers == 2
    assert not (tmp_path / "sym.PFH").is_symlink()
    assert (tmp_path / "sym.PFH").read_bytes() == expected


def test_inputs_never_wait_for_a_fifo_that_takes_their_name(pfh_command, tmp_path):
    new_file(pfh_command, tmp_path, "file", file_number="1")
    os.mkfifo(tmp_path / "fifo")
    name = tmp_path / "input"
    os.symlink("file", name)
    stop = threading.Event()

    def swap():
        to_fifo = True
        while not stop.is_set():
            os.symlink("fifo" if to_fifo else "file", tmp_path / "next")
            os.replace(tmp_path / "next", name)
            to_fifo = not to_fifo

    def calls():
        for _ in range(3000):
            for call in (pfh.verify, pfh.repair,
                         lambda p: pfh.index([p], tmp_path / "OUT.PFH", force=True),
                         lambda p: pfh.extract(p, tmp_path / "OUT", force=True)):
                try:
                    call(name)
                except (pfh.Error, OSError):
                    pass

    swapper = threading.Thread(target=swap)
    caller = threading.Thread(target=calls)
    swapper.start()
    caller.start()
    # Only a guard against a call that waits for the FIFO's writer: a sound one never nears it.
    caller.join(timeout=60)
    waited = caller.is_alive()
    stop.set()
    swapper.join()
    while caller.is_alive():
        # A waiting call is freed by a writer, so that the test ends.
        try:
            os.close(os.open(tmp_path / "fifo", os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        caller.join(timeout=0.01)
    assert not waited, "a call waited for the FIFO's writer"


def test_index_warns_once_for_each_file_and_kind(pfh_command, tmp_path):
    headers = b""
    for number in ("1", "2", "3"):
        new_file(pfh_command, tmp_path, "F.PFH", file_number=number)
        headers += leading_header(pfh_command, tmp_path / "F.PFH")
    # Copies of a directory file, its leading header stale for it, and a stale file.
    copies = [tmp_path / f"D{i}.PFH" for i in range(1, 4)]
    for copy in copies:
        copy.write_bytes(headers)
    with open(tmp_path / "F.PFH", "ab") as f:
        f.write(b"grown")
    result = pfh.index([*copies, tmp_path / "F.PFH"], tmp_path / "OUT.PFH")
    assert [(os.path.basename(path), what.split(":")[0]) for path, what in result.warnings] == [
        ("F.PFH", "stale header"),
        ("D2.PFH", f"file numbers 1, 2, 3 also in {copies[0]}"),
        ("D3.PFH", f"file numbers 1, 2, 3 also in {copies[0]}"),
        ("F.PFH", f"file number 3 also in {copies[0]}"),
    ]
    assert result.warned_files == 3
    r = pfh_command("index", "--format", "json", *copies, tmp_path / "F.PFH", "-")
    assert json.loads(r.stderr.splitlines()[-1])["warned_files"] == 3
