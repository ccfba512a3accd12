"""pfh.clean and pfh.extract against `pfh clean` and `pfh extract`: the same bytes, the same
refusals, and an output that is whole or not there."""

import json
import os
import signal
import threading

import pytest

import pfh


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_clean_writes_what_pfh_clean_writes(tmp_path, seed, pfh_command, random_directory):
    damaged = tmp_path / "DAMAGED.PFH"
    random_directory(damaged, seed)
    r = pfh_command("clean", "--format", "json", damaged, tmp_path / "expected.PFH")
    assert r.returncode == 0, r.stderr
    result = pfh.clean(damaged, tmp_path / "out.PFH")
    assert (tmp_path / "out.PFH").read_bytes() == (tmp_path / "expected.PFH").read_bytes()
    summary = json.loads(r.stdout)
    assert result == (summary["headers"], summary["dropped_bytes"],
                      summary["long_headers_dropped"])
    assert isinstance(result, pfh.CleanResult)


def test_extract_writes_what_pfh_extract_writes(tmp_path, pfh_command):
    header = pfh.build_header(file_number=3, file_name="BODY")
    source = tmp_path / "FILE.PFH"
    source.write_bytes(header + b"the body\x00\xff")
    assert pfh_command("extract", source, tmp_path / "expected").returncode == 0
    result = pfh.extract(source, tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == (tmp_path / "expected").read_bytes()
    assert result.header.raw == header
    assert (result.body_offset, result.body_length) == (len(header), 10)


def test_extract_refuses_a_directory_file_unless_force(tmp_path):
    source = tmp_path / "PFHDIR.PFH"
    first, second = pfh.build_header(file_number=1), pfh.build_header(file_number=2)
    source.write_bytes(first + second)
    with pytest.raises(pfh.Error, match="directory file"):
        pfh.extract(source, tmp_path / "out")
    assert not (tmp_path / "out").exists()
    assert pfh.extract(source, tmp_path / "out", force=True).body_length == len(second)
    assert (tmp_path / "out").read_bytes() == second


@pytest.mark.parametrize("call", [pfh.clean, pfh.extract])
def test_an_existing_output_is_replaced_only_with_force_and_only_a_regular_file(tmp_path, call):
    source = tmp_path / "FILE.PFH"
    source.write_bytes(pfh.build_header(file_number=1) + b"body")
    out = tmp_path / "out"
    out.write_bytes(b"kept")
    with pytest.raises(FileExistsError):
        call(source, out)
    assert out.read_bytes() == b"kept"
    call(source, out, force=True)
    assert out.read_bytes() != b"kept"
    (tmp_path / "folder").mkdir()
    with pytest.raises(FileExistsError, match="not a regular file"):
        call(source, tmp_path / "folder", force=True)
    with pytest.raises(ValueError, match="input itself"):
        call(source, source, force=True)
    assert source.read_bytes().endswith(b"body")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["FILE.PFH", "folder", "out"]


@pytest.mark.parametrize("call", [pfh.clean, pfh.extract])
def test_paths_with_nul_bytes_and_missing_folders_are_told(tmp_path, call):
    source = tmp_path / "FILE.PFH"
    source.write_bytes(pfh.build_header(file_number=1) + b"body")
    for args in ((str(source) + "\0x", tmp_path / "out"), (source, str(tmp_path / "out") + "\0x")):
        with pytest.raises(ValueError, match="null byte"):
            call(*args)
    missing = tmp_path / "nodir" / "out"
    with pytest.raises(FileNotFoundError) as e:
        call(source, missing)
    assert e.value.filename == str(missing)
    with pytest.raises(FileNotFoundError) as e:
        call(tmp_path / "absent", tmp_path / "out")
    assert e.value.filename == str(tmp_path / "absent")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["FILE.PFH"]


def test_a_signal_while_clean_waits_on_a_pipe_raises_what_its_handler_raises(tmp_path):
    """A signal that interrupts a blocking read of the pipe runs its handler, as Python's own
    reads do: what the handler raises comes out, not InterruptedError, and nothing is written.
    The signal is sent again until the read is interrupted; the handler raises only once."""
    fifo, out = tmp_path / "in", tmp_path / "out.PFH"
    os.mkfifo(fifo)

    class Stop(Exception):
        pass

    raised, done = [], threading.Event()

    def handler(signum, frame):
        if not raised:
            raised.append(signum)
            raise Stop

    def interrupt():
        with open(fifo, "wb", buffering=0) as writer:
            writer.write(pfh.build_header(file_number=1))
            while not done.is_set():
                signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
                done.wait(0.01)

    saved = signal.signal(signal.SIGUSR1, handler)
    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        with pytest.raises(Stop):
            pfh.clean(fifo, out)
    finally:
        done.set()
        sender.join(timeout=60)
        signal.signal(signal.SIGUSR1, saved)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in"]


def test_a_signal_whose_handler_returns_loses_no_bytes_of_the_pipe(tmp_path):
    """A read that a signal interrupted is made again once the handler returned, as Python's
    reads are: what the pipe brings after the signals is all there."""
    fifo, out = tmp_path / "in", tmp_path / "out.PFH"
    os.mkfifo(fifo)
    headers = [pfh.build_header(file_number=n) for n in (1, 2)]
    handled = []

    def writer():
        with open(fifo, "wb", buffering=0) as w:
            w.write(headers[0])
            for _ in range(50):
                signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
                threading.Event().wait(0.002)
            w.write(headers[1])

    saved = signal.signal(signal.SIGUSR1, lambda signum, frame: handled.append(signum))
    sender = threading.Thread(target=writer)
    sender.start()
    try:
        result = pfh.clean(fifo, out)
    finally:
        sender.join(timeout=60)
        signal.signal(signal.SIGUSR1, saved)
    assert handled
    assert (result.headers, out.read_bytes()) == (2, b"".join(headers))
