"""repair and verify: what pfh fix and pfh verify do, through the library."""

import json
import os
import re

import pytest

import pfh

FILE_SIZE, BODY_CHECKSUM, HEADER_CHECKSUM = "file_size", "body_checksum", "header_checksum"
BODY_OFFSET, LAST_MODIFIED = "body_offset", "last_modified_time"


def write_file(path, body=b"a body of some bytes\n" * 50, **fields):
    header = pfh.build_header(file_number=7, file_name="REPORT", file_extension="TXT", **fields)
    path.write_bytes(header + body)
    return header


def test_repair_then_verify_is_ok(tmp_path):
    path = tmp_path / "REPORT.PFH"
    header = write_file(path)
    size = path.stat().st_size
    check = pfh.verify(path)
    assert not check.ok and not check
    differing = {d[0] for d in check.differences}
    assert differing == {FILE_SIZE, BODY_CHECKSUM, HEADER_CHECKSUM, BODY_OFFSET}
    stored = {d[0]: d[1] for d in check.differences}
    actual = {d[0]: d[2] for d in check.differences}
    assert stored[FILE_SIZE] == 0 and actual[FILE_SIZE] == size
    assert actual[BODY_OFFSET] == len(header)

    changes = pfh.repair(path)
    changed = {c[0]: c[1:] for c in changes}
    assert changed[FILE_SIZE] == (0, size)
    assert changed[BODY_OFFSET] == (0, len(header))
    assert LAST_MODIFIED in changed
    assert pfh.verify(path).ok
    assert pfh.verify(path).differences == []


def test_an_agreeing_file_is_left_byte_for_byte_unless_touch(tmp_path):
    path = tmp_path / "REPORT.PFH"
    write_file(path)
    pfh.repair(str(path))
    before = path.read_bytes()
    os.utime(path, (1, 1))
    assert pfh.repair(path) == []
    assert path.read_bytes() == before
    assert path.stat().st_mtime == 1
    pfh.repair(path, touch=True)
    assert path.stat().st_mtime != 1
    assert pfh.verify(path).ok


def test_verify_agrees_with_pfh_verify(pfh_command, tmp_path):
    path = tmp_path / "REPORT.PFH"
    write_file(path, file_size=5, body_checksum=0x1234)
    out = pfh_command("verify", "--format", "json", path, text=True).stdout
    listed = json.loads(out)
    assert listed["type"] == "verify"
    assert listed["ok"] is False
    assert pfh.verify(path).differences == [
        (name, d["stored"], d["actual"]) for name, d in listed["differing"].items()
    ]


def test_a_directory_file_is_refused_unless_force(tmp_path):
    path = tmp_path / "PFHDIR.PFH"
    first = pfh.build_header(file_number=1, file_name="A", file_extension="TXT")
    path.write_bytes(first + pfh.build_header(file_number=2))
    with pytest.raises(pfh.Error, match="directory file") as caught:
        pfh.repair(path)
    assert caught.value.status is pfh.Status.ARGUMENT
    assert path.read_bytes().startswith(first)
    assert pfh.repair(path, force=True)
    check = pfh.verify(path)
    assert check.ok and not check.directory


def test_verify_checks_a_directory_file_as_one(tmp_path):
    path = tmp_path / "PFHDIR.PFH"
    entries = b"".join(pfh.build_header(file_number=n, title=f"entry {n}") for n in range(5))
    cases = [
        (entries, True),
        (entries + b"junk", False),  # bytes that belong to no header
        (entries[:-1], False),  # a last entry cut short
    ]
    for data, ok in cases:
        path.write_bytes(data)
        check = pfh.verify(path)
        assert (check.ok, check.directory, check.differences) == (ok, True, []), data[-8:]


def test_verify_of_a_directory_file_is_pfh_verifys_verdict(pfh_command, random_directory, tmp_path):
    """Sound or not, refused or checked: the package's verdict on a directory file is the
    command's."""
    entries = [pfh.build_header(file_number=n, title=f"entry {n}" * n) for n in range(1, 9)]
    whole = b"".join(entries)
    far = pfh.build_header(file_number=9, file_size=len(whole) * 4)  # a size past the end
    cases = {
        "good": whole,
        "junk between": b"".join(entries[:3]) + b"junk" + b"".join(entries[3:]),
        "a run of 256 bytes between": b"".join(entries[:5]) + bytes(256) + b"".join(entries[5:]),
        "a last entry cut short": whole[:-1],
        "a size past the end": far + whole,
        "a size past the end, cut short": far + whole[:-3],
    }
    for seed in range(1, 7):
        cases[f"generated {seed}"] = random_directory(tmp_path / "RANDOM.PFH", seed)
    path = tmp_path / "PFHDIR.PFH"
    for name, data in cases.items():
        path.write_bytes(data)
        run = pfh_command("verify", "--format", "json", path, text=True)
        listed = json.loads(run.stdout)
        if listed["type"] == "error":
            with pytest.raises(pfh.Error, match=re.escape(listed["error"])):
                pfh.verify(path)
            continue
        check = pfh.verify(path)
        assert (check.ok, check.directory) == (listed["ok"], "headers" in listed), name
        assert run.returncode == (0 if check.ok else 1), name
        assert check.directory or name.startswith("generated"), name
        if check.directory:  # counted as pfh list counts it in its one pass
            lines = pfh_command("list", "--format", "json", path, text=True).stdout.splitlines()
            summary = json.loads(lines[-1])
            counts = ("headers", "skipped_bytes", "splitter_headers", "splitter_other_blocks")
            assert [listed[k] for k in counts] == [summary[k] for k in counts], name


def test_a_file_whose_body_is_a_pfh_file_is_no_directory(tmp_path):
    path = tmp_path / "NESTED.PFH"
    inner = pfh.build_header(file_number=2) + b"inner body"
    outer = pfh.build_header(file_number=1, file_size=0)
    path.write_bytes(outer + inner)
    # Its header's size is stale and another header follows: a directory until repaired.
    assert pfh.verify(path).directory
    assert pfh.repair(path, force=True)
    # Now it describes the file, so it is repaired without force.
    assert pfh.repair(path) == []
    pfh.repair(path, touch=True)
    check = pfh.verify(path)
    assert check.ok and not check.directory
    assert path.read_bytes().endswith(inner)


def test_repair_reports_what_changed_by_field_name(tmp_path):
    path = tmp_path / "REPORT.PFH"
    header = write_file(path, body=b"x" * 10, file_size=10)
    changes = dict((name, (before, after)) for name, before, after in pfh.repair(path))
    assert set(changes) <= {FILE_SIZE, LAST_MODIFIED, BODY_OFFSET, BODY_CHECKSUM, HEADER_CHECKSUM}
    assert changes[FILE_SIZE] == (10, len(header) + 10)
    assert changes[BODY_CHECKSUM] == (0, sum(b"x" * 10))
    assert all(before != after for before, after in changes.values())


def test_a_header_without_the_repair_items_is_refused(tmp_path):
    path = tmp_path / "SHORT.PFH"
    path.write_bytes(b"\xaa\x55\x01\x00\x04\x01\x00\x00\x00\x00\x00\x00body")
    before = path.read_bytes()
    for call in (pfh.repair, pfh.verify):
        with pytest.raises(pfh.Error, match="file size") as caught:
            call(path)
        assert caught.value.status is pfh.Status.ITEMS
    assert path.read_bytes() == before


def test_a_file_without_a_header_is_refused(tmp_path):
    path = tmp_path / "PLAIN.TXT"
    path.write_bytes(b"just text")
    for call in (pfh.repair, pfh.verify):
        with pytest.raises(pfh.NotAHeader):
            call(path)


def test_what_is_not_a_regular_file_is_refused(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path in (tmp_path, fifo):
        for call in (pfh.repair, pfh.verify):
            with pytest.raises(pfh.Error, match="not a regular file"):
                call(path)
    with pytest.raises(FileNotFoundError):
        pfh.repair(tmp_path / "missing")


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
def test_a_file_that_may_not_be_written_can_still_be_up_to_date(tmp_path):
    path = tmp_path / "REPORT.PFH"
    write_file(path)
    pfh.repair(path)
    path.chmod(0o444)
    assert pfh.repair(path) == []
    with pytest.raises(PermissionError):
        pfh.repair(path, touch=True)


def test_a_file_larger_than_a_header_can_describe_is_refused_with_the_librarys_status(tmp_path):
    path = tmp_path / "HUGE.PFH"
    header = write_file(path)
    with open(path, "r+b") as f:
        f.truncate(2**32)  # sparse: one byte past what the 32-bit file size holds
    for call in (pfh.repair, pfh.verify):
        with pytest.raises(pfh.Error) as caught:
            call(path)
        assert caught.value.status is pfh.Status.FILE_TOO_LARGE, call.__name__
        assert "larger" in str(caught.value)
    with open(path, "rb") as f:
        assert f.read(len(header)) == header


def test_repair_names_its_changes_with_times_as_fields_gives_them(tmp_path):
    path = tmp_path / "REPORT.PFH"
    write_file(path, file_size=5)
    changes = pfh.repair(path)
    assert all(isinstance(c, pfh.Change) for c in changes)
    by_field = {c.field: c for c in changes}
    assert by_field[FILE_SIZE].old == 5 and by_field[FILE_SIZE].new == path.stat().st_size
    stored = pfh.read_leading(path).fields[LAST_MODIFIED]
    assert by_field[LAST_MODIFIED].new == stored and stored.tzinfo is not None
    path.write_bytes(path.read_bytes() + b"more")
    difference = pfh.verify(path).differences[0]
    assert isinstance(difference, pfh.Difference) and difference.field == FILE_SIZE


def test_refusals_are_worded_as_pfh_fix_and_pfh_verify_word_them(tmp_path, pfh_command):
    path = tmp_path / "SHORT.PFH"
    # A file size item one byte short, no body offset, no checksums, no time.
    path.write_bytes(b"\xaa\x55\x04\x00\x03\x01\x00\x00\x00\x00\x00body")
    for call, command, prefix in ((pfh.repair, "fix", "not repaired: "),
                                  (pfh.verify, "verify", "")):
        with pytest.raises(pfh.Error) as caught:
            call(path)
        r = pfh_command(command, path, text=True)
        assert r.stderr == f"pfh {command}: {path}: {prefix}{caught.value}\n"


def test_a_path_with_a_nul_byte_is_refused_before_any_file_is_touched(tmp_path):
    victim = tmp_path / "VICTIM.PFH"
    write_file(victim, file_size=5)
    before = victim.read_bytes()
    for call in (pfh.repair, pfh.verify):
        for path in (str(victim) + "\0.other", os.fsencode(victim) + b"\0.other"):
            with pytest.raises(ValueError, match="null byte"):
                call(path)
    assert victim.read_bytes() == before
