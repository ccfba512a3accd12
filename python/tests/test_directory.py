"""read_directory gives the C directory reader's records, from every kind of source."""

import io
import json
import os
import threading

import pytest

import pfh

MODES = ["searching", "splitter"]


def expected_records(c_records, path, mode):
    records = c_records(path, mode)
    assert records[-1][0] == "end"
    return records[:-1]


def check_records(got, expected, data):
    """Every record kept until the end is compared then: kinds, offsets, lengths and bytes."""
    assert len(got) == len(expected)
    for record, (kind, offset, length) in zip(got, expected):
        if kind == "header":
            assert isinstance(record, pfh.Header)
            assert (record.offset, record.length) == (offset, length)
            assert record.raw == data[offset : offset + length]
        else:
            assert isinstance(record, pfh.Skipped)
            assert (record.offset, record.length) == (offset, length)


class ShortReads(io.RawIOBase):
    """A file object whose reads give a few bytes at a time, of varying counts."""

    def __init__(self, data):
        self.data = memoryview(data)
        self.position = 0
        self.turn = 0

    def readable(self):
        return True

    def read(self, size=-1):
        self.turn += 1
        n = min(size, (1, 7, 255, 4099)[self.turn % 4])
        chunk = bytes(self.data[self.position : self.position + n])
        self.position += len(chunk)
        return chunk


def piped(data, consume):
    """consume(file) on the read end of a pipe that a thread fills with `data`."""
    read_fd, write_fd = os.pipe()

    def writer():
        with os.fdopen(write_fd, "wb") as w:
            try:
                w.write(data)
            except BrokenPipeError:
                pass

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        with os.fdopen(read_fd, "rb") as r:
            return consume(r)
    finally:
        thread.join()


SOURCES = {
    "str path": lambda path, data, read: read(str(path)),
    "PathLike": lambda path, data, read: read(path),
    "bytes": lambda path, data, read: read(data),
    "bytearray": lambda path, data, read: read(bytearray(data)),
    "memoryview": lambda path, data, read: read(memoryview(data)),
    "BytesIO": lambda path, data, read: read(io.BytesIO(data)),
    "open file": lambda path, data, read: read(open(path, "rb")),
    "unbuffered file": lambda path, data, read: read(open(path, "rb", buffering=0)),
    "short reads": lambda path, data, read: read(ShortReads(data)),
    "pipe": lambda path, data, read: piped(data, read),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("source", SOURCES)
def test_agrees_with_the_c_reader(c_records, directory_file, mode, source):
    data = directory_file.read_bytes()
    got = SOURCES[source](directory_file, data, lambda s: list(pfh.read_directory(s, mode)))
    check_records(got, expected_records(c_records, directory_file, mode), data)


@pytest.mark.parametrize("mode", MODES)
def test_a_large_directory_read_in_blocks(c_records, random_directory, tmp_path, mode):
    # Several of the reader's buffers long, so that bytes are fetched many times.
    path = tmp_path / "PFHDIR.PFH"
    data = random_directory(path, 77, parts=400)
    assert len(data) > 3 * 1048576
    expected = expected_records(c_records, path, mode)
    check_records(list(pfh.read_directory(path, mode=mode)), expected, data)
    check_records(list(pfh.read_directory(ShortReads(data), mode)), expected, data)


class FailingReads(io.RawIOBase):
    """Gives the data up to `fail_from`, then raises."""

    def __init__(self, data, fail_from):
        self.data = data
        self.fail_from = fail_from
        self.position = 0

    def readable(self):
        return True

    def read(self, size=-1):
        if self.position >= self.fail_from:
            raise OSError(5, "the medium is unreadable")
        chunk = self.data[self.position : min(self.position + size, self.fail_from)]
        self.position += len(chunk)
        return chunk


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fail_from", [0, 1, 300, 40000])
def test_a_failed_read_raises_after_the_records_before_it(
    c_records, random_directory, tmp_path, mode, fail_from
):
    path = tmp_path / "PFHDIR.PFH"
    data = random_directory(path, 8, parts=30)
    prefix = tmp_path / "prefix"
    prefix.write_bytes(data[:fail_from])
    expected = expected_records(c_records, prefix, mode)
    # The C reader takes the prefix as the whole input; a run it skips up to the failure ends
    # where an incomplete header begins, since the failure cut that header short.
    if expected and expected[-1][0] == "skipped" and sum(expected[-1][1:]) == fail_from:
        _, start, length = expected.pop()
        ends = [start] if mode == "splitter" else range(start, fail_from)
        cut = next((p for p in ends if incomplete(data[p:fail_from])), start + length)
        if cut > start:
            expected.append(("skipped", start, cut - start))
    got = []
    with pytest.raises(OSError, match="the medium is unreadable"):
        for record in pfh.read_directory(FailingReads(data, fail_from), mode):
            got.append(record)
    check_records(got, expected, data)


def incomplete(data):
    try:
        pfh.parse_header(data)
    except pfh.IncompleteHeader:
        return True
    except pfh.Error:
        pass
    return False


# The splitter's reading skips junk in blocks that would take the header along.
@pytest.mark.parametrize("mode, junk", [("searching", b""), ("splitter", b""), ("searching", b"junk")])
def test_a_header_a_failed_read_cut_short_is_no_skipped_run(mode, junk):
    header = pfh.build_header(file_number=1, title="a title long enough to be read in parts")
    data = header + junk + header
    fail_from = len(data) - 10
    got = []
    with pytest.raises(OSError, match="the medium is unreadable"):
        for record in pfh.read_directory(FailingReads(data, fail_from), mode):
            got.append(record)
    expected = [pfh.Header] + ([pfh.Skipped] if junk else [])
    assert [type(r) for r in got] == expected
    if junk:
        assert (got[1].offset, got[1].length) == (len(header), len(junk))


def test_a_read_that_gives_str_is_a_type_error():
    with pytest.raises(TypeError, match="binary mode"):
        list(pfh.read_directory(io.StringIO("text")))


@pytest.mark.parametrize("source", [42, None, object()])
def test_other_sources_are_type_errors(source):
    with pytest.raises(TypeError):
        pfh.read_directory(source)


@pytest.mark.parametrize("mode", ["fast", "searching\0", "\udcff", ""])
def test_an_unknown_mode_is_a_value_error(mode):
    with pytest.raises(ValueError, match="searching"):
        pfh.read_directory(b"", mode=mode)


@pytest.mark.parametrize("mode", [None, b"searching", 1])
def test_a_mode_other_than_a_str_is_a_type_error(mode):
    with pytest.raises(TypeError, match="mode must be a str"):
        pfh.read_directory(b"", mode=mode)


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        pfh.read_directory(tmp_path / "missing")


def test_a_folder_cannot_be_read(tmp_path):
    with pytest.raises(OSError):
        list(pfh.read_directory(tmp_path))


def test_the_end_is_repeated_and_close_ends_early():
    raw = pfh.build_header(file_number=1)
    reader = pfh.read_directory(raw * 3)
    assert next(reader).offset == 0
    reader.close()
    assert list(reader) == []
    reader = pfh.read_directory(raw)
    assert len(list(reader)) == 1
    assert list(reader) == []


def test_items_agree_with_pfh_list(pfh_command, directory_file):
    lines = pfh_command("list", "--format", "json", "--items", directory_file, text=True)
    lines = lines.stdout.splitlines()
    listed = [json.loads(line) for line in lines]
    if any(entry["type"] == "body" for entry in listed):
        pytest.skip("listed as one header with a body")
    headers = [entry for entry in listed if entry["type"] == "header"]
    got = [r for r in pfh.read_directory(directory_file) if isinstance(r, pfh.Header)]
    assert len(got) == len(headers)
    for header, entry in zip(got, headers):
        assert header.offset == entry["offset"]
        assert [(i.id, i.data.hex()) for i in header.items] == [
            (i["id"], i["data"]) for i in entry["items"]
        ]


def test_a_read_that_calls_back_into_its_reader_is_refused():
    class Reentrant(io.RawIOBase):
        def readable(self):
            return True

        def read(self, size=-1):
            next(reader)

    reader = pfh.read_directory(Reentrant())
    with pytest.raises(RuntimeError, match="running"):
        next(reader)
