"""read_directory(path, follow=True) over a file that the test grows: each step waits on the
record it expects; a time limit only guards against a hang."""

import contextlib
import gc
import io
import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import pytest

import pfh

# Only against a hang: a reader that never gives the record it should is closed after this.
GUARD = 30

H1, H2, H3, H4 = (pfh.build_header(file_number=n, title=f"note {n}") for n in (1, 2, 3, 4))
JUNK = b"no header here, " * 4
LONGEST_HEADER = 32767


def header(offset, raw):
    return ("header", offset, len(raw), raw)


def skipped(offset, length):
    return ("skipped", offset, length, None)


def plain(record):
    if isinstance(record, pfh.Header):
        return ("header", record.offset, record.length, record.raw)
    return ("skipped", record.offset, record.length, None)


@contextlib.contextmanager
def following(path):
    reader = pfh.read_directory(path, follow=True)
    guard = threading.Timer(GUARD, reader.close)
    guard.start()
    try:
        yield reader
    finally:
        guard.cancel()
        reader.close()


def take(reader, n):
    """The next n records, as tuples; fails when the reader ends first (closed by the guard)."""
    got = []
    for record in reader:
        got.append(plain(record))
        if len(got) == n:
            return got
    pytest.fail(f"the reader ended after {got}")


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def waits_in_poll(thread_id):
    """Whether the thread sleeps in the follower's wait (the kernel's poll), as /proc tells."""
    base = f"/proc/self/task/{thread_id}"
    try:
        with open(f"{base}/wchan") as f:
            where = f.read()
        with open(f"{base}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    # Where the kernel hides the place, a sleeping thread is the best sign there is.
    return state == "S" and ("poll" in where or where in ("", "0"))


@contextlib.contextmanager
def once_waiting(action):
    """Runs action() in a thread once the calling thread waits in the reader's next()."""
    waiter = threading.get_native_id()
    failure = []

    def run():
        deadline = time.monotonic() + GUARD
        while not waits_in_poll(waiter):
            if time.monotonic() > deadline:
                failure.append("the reader never waited")
                break
            time.sleep(0.001)
        action()

    thread = threading.Thread(target=run)
    thread.start()
    try:
        yield
    finally:
        thread.join()
    assert not failure, failure


@pytest.fixture
def path(tmp_path):
    return tmp_path / "PFHDIR.PFH"


needs_proc = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="/proc tells waits")


def test_what_the_file_holds_then_each_header_appended(path):
    path.write_bytes(H1 + JUNK + H2)
    with following(path) as reader:
        assert take(reader, 3) == [
            header(0, H1),
            skipped(len(H1), len(JUNK)),
            header(len(H1) + len(JUNK), H2),
        ]
        at = path.stat().st_size
        append(path, H3)
        assert take(reader, 1) == [header(at, H3)]
        # Bytes that form no header come once a header follows them.
        append(path, JUNK)
        append(path, H4)
        assert take(reader, 2) == [skipped(at + len(H3), len(JUNK)), header(at + len(H3) + len(JUNK), H4)]


def test_an_empty_file_and_a_str_path(path):
    path.write_bytes(b"")
    with following(str(path)) as reader:
        append(path, H1)
        assert take(reader, 1) == [header(0, H1)]


@needs_proc
@pytest.mark.parametrize("cut", [1, 20, len(H2) - 1])
def test_a_partial_header_at_the_end_waits_for_its_rest(path, cut):
    path.write_bytes(H1 + H2[:cut])
    with following(path) as reader:
        assert take(reader, 1) == [header(0, H1)]
        # The reader has read the partial header before it waits; the rest comes while it does.
        with once_waiting(lambda: append(path, H2[cut:] + H3)):
            assert take(reader, 2) == [header(len(H1), H2), header(len(H1) + len(H2), H3)]


def item(item_id, data):
    return item_id.to_bytes(2, "little") + bytes([len(data)]) + data


@needs_proc
def test_a_header_within_a_partial_header_waits_for_the_rest(path):
    # Half a header may already hold a whole block that reads as a header (here in an item's
    # data): neither it nor the bytes before it come while the header around it may be completed.
    inner = pfh.build_header(title="INNER")
    plain_outer = pfh.build_header(file_number=3, title="OUTER")
    outer = plain_outer[:2] + item(0x7F7F, inner) + plain_outer[2:]
    cut = outer.index(inner) + len(inner) + 1
    path.write_bytes(H1 + outer[:cut])
    with following(path) as reader:
        assert take(reader, 1) == [header(0, H1)]
        # The reader has read the half before it waits; the rest comes while it does.
        with once_waiting(lambda: append(path, outer[cut:] + H2)):
            assert take(reader, 2) == [header(len(H1), outer), header(len(H1) + len(outer), H2)]


def test_the_records_of_a_long_file_come_in_file_order(directory_file):
    # Many batches of records, junk and damaged blocks between them: what a plain reading
    # gives, but a run of bytes at the end, which waits for a header to follow it.
    data = directory_file.read_bytes() * 8
    directory_file.write_bytes(data)
    expected = [plain(r) for r in pfh.read_directory(directory_file)]
    if expected[-1][0] == "skipped":
        expected.pop()
    with following(directory_file) as reader:
        assert take(reader, len(expected)) == expected
        # A header cut off at the end may yet take in what is appended: bytes in which none can
        # end, as many as a header can hold, settle it before the header after them.
        settle = b"\x01" * LONGEST_HEADER
        append(directory_file, settle + H1)
        whole = [plain(r) for r in pfh.read_directory(directory_file)]
        assert whole[: len(expected)] == expected
        assert whole[-1] == header(len(data) + len(settle), H1)
        assert take(reader, len(whole) - len(expected)) == whole[len(expected) :]


def test_a_truncated_file_is_read_again_from_its_start(path):
    path.write_bytes(H1 + H2)
    with following(path) as reader:
        assert take(reader, 2) == [header(0, H1), header(len(H1), H2)]
        with open(path, "r+b") as f:
            f.truncate(0)
            f.write(H3)
        with pytest.warns(pfh.FollowWarning, match="file truncated") as told:
            assert take(reader, 1) == [header(0, H3)]
        assert [(w.message.reason, w.message.path) for w in told] == [("truncated", path)]
        append(path, H4)
        assert take(reader, 1) == [header(len(H3), H4)]


def test_a_new_file_renamed_onto_the_name_is_followed_from_its_start(path):
    path.write_bytes(H1)
    with following(path) as reader:
        assert take(reader, 1) == [header(0, H1)]
        new = path.with_name("PFHDIR.NEW")
        new.write_bytes(H2 + H3)
        os.replace(new, path)
        with pytest.warns(pfh.FollowWarning, match="replaced by a new file") as told:
            assert take(reader, 2) == [header(0, H2), header(len(H2), H3)]
        assert [w.message.reason for w in told] == ["replaced"]
        # The new file is the one followed now.
        append(path, H4)
        assert take(reader, 1) == [header(len(H2) + len(H3), H4)]


def test_each_restart_is_told_on_standard_error(path):
    # In a Python of its own, whose warning filters are the defaults, which would tell a warning
    # once per line of code.
    script = f"""
import pfh
path = {str(path)!r}
open(path, "wb").write({H1 + H2!r})
reader = pfh.read_directory(path, follow=True)
for mode, data, n in (("ab", b"", 2), ("wb", {H3!r}, 1), ("ab", {H1!r}, 1), ("wb", {H3!r}, 1)):
    open(path, mode).write(data)
    for _, record in zip(range(n), reader):
        print(record.offset, flush=True)
"""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONWARNINGS"}
    run = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=GUARD
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["0", str(len(H1)), "0", str(len(H3)), "0"]
    told = [line for line in run.stderr.splitlines() if "FollowWarning" in line]
    assert told == [f"<string>:8: FollowWarning: {path}: file truncated; reading it again from its start"] * 2


def test_the_warning_pickles():
    w = pickle.loads(pickle.dumps(pfh.FollowWarning("F.PFH", "replaced")))
    assert (w.path, w.reason, str(w)) == (
        "F.PFH",
        "replaced",
        "F.PFH: replaced by a new file; reading it from its start",
    )


@needs_proc
def test_close_while_waiting_ends_the_wait(path):
    path.write_bytes(H1)
    reader = pfh.read_directory(path, follow=True)
    assert take(reader, 1) == [header(0, H1)]
    # Against a hang: a header to give in place of the end.
    guard = threading.Timer(GUARD, append, (path, H2))
    guard.start()
    with once_waiting(reader.close):
        with pytest.raises(StopIteration):
            next(reader)
    guard.cancel()
    append(path, H2)
    with pytest.raises(StopIteration):
        next(reader)


@needs_proc
def test_ctrl_c_while_waiting_raises_and_the_reader_goes_on(path):
    path.write_bytes(H1)
    main = threading.main_thread().ident
    assert threading.get_ident() == main
    with following(path) as reader:
        assert take(reader, 1) == [header(0, H1)]
        with once_waiting(lambda: signal.pthread_kill(main, signal.SIGINT)):
            with pytest.raises(KeyboardInterrupt):
                next(reader)
        append(path, H2)
        assert take(reader, 1) == [header(len(H1), H2)]


@needs_proc
def test_a_second_next_while_one_waits_is_refused(path):
    path.write_bytes(H1)
    refused = []

    def second():
        try:
            next(reader)
        except RuntimeError as e:
            refused.append(str(e))
        append(path, H2)

    with following(path) as reader:
        assert take(reader, 1) == [header(0, H1)]
        with once_waiting(second):
            assert take(reader, 1) == [header(len(H1), H2)]
    assert refused == ["the directory reader is running"]


def open_descriptors_on(path):
    found = []
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                found.append(fd)
    return found


@needs_proc
@pytest.mark.parametrize("end", ["close", "with", "collected"])
def test_each_way_of_ending_releases_the_file(path, end):
    path.write_bytes(H1)
    reader = pfh.read_directory(path, follow=True)
    assert open_descriptors_on(path)
    if end == "close":
        reader.close()
        reader.close()
    elif end == "with":
        with reader:
            assert take(reader, 1) == [header(0, H1)]
    else:
        del reader
        gc.collect()
    assert open_descriptors_on(path) == []


@pytest.mark.parametrize(
    "source, reason",
    [
        (H1, "bytes in memory do not grow"),
        (bytearray(H1), "bytes in memory do not grow"),
        (io.BytesIO(H1), "pass the path"),
    ],
)
def test_only_a_path_can_be_followed(source, reason):
    with pytest.raises(TypeError, match=f"follow=True follows a file by its path.*{reason}"):
        pfh.read_directory(source, follow=True)


def test_an_open_file_cannot_be_followed(path):
    path.write_bytes(H1)
    with open(path, "rb") as f, pytest.raises(TypeError, match="pass the path"):
        pfh.read_directory(f, follow=True)


def test_what_cannot_be_followed(path, tmp_path):
    path.write_bytes(H1)
    with pytest.raises(ValueError, match="mode='searching'"):
        pfh.read_directory(path, "splitter", follow=True)
    with pytest.raises(ValueError, match="mode must be"):
        pfh.read_directory(path, "fast", follow=True)
    with pytest.raises(FileNotFoundError):
        pfh.read_directory(tmp_path / "missing", follow=True)
    with pytest.raises(ValueError, match="no regular file"):
        pfh.read_directory(tmp_path, follow=True)
    if hasattr(os, "mkfifo"):
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        with pytest.raises(ValueError, match="no regular file"):
            pfh.read_directory(fifo, follow=True)


def test_follow_is_keyword_only(path):
    path.write_bytes(H1)
    with pytest.raises(TypeError):
        pfh.read_directory(path, "searching", True)
    # follow=False is the plain reading, which ends.
    assert [plain(r) for r in pfh.read_directory(path, follow=False)] == [header(0, H1)]


@needs_proc
def test_the_readme_example_follows_until_ctrl_c(path):
    readme = Path(__file__).resolve().parents[2] / "README.md"
    if not readme.exists():
        pytest.skip("no README.md beside the package's sources")
    python_part = readme.read_text().split("### Python", 1)[1]
    example = next(
        block
        for block in re.findall(r"```python\n(.*?)```", python_part, re.S)
        if "follow=True" in block
    )
    path.write_bytes(H1)
    package = Path(pfh.__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONPATH=str(package))
    with subprocess.Popen(
        [sys.executable, "-c", "import pfh\n" + example],
        cwd=path.parent,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as run:
        guard = threading.Timer(GUARD, run.kill)
        guard.start()
        try:
            assert run.stdout.readline() == "0 note 1\n"
            append(path, H2)
            assert run.stdout.readline() == f"{len(H1)} note 2\n"
            run.send_signal(signal.SIGINT)
            _, errors = run.communicate()
        finally:
            guard.cancel()
    assert "KeyboardInterrupt" in errors
    assert run.returncode == -signal.SIGINT
