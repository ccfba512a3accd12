"""pfh.index against `pfh index`: the same bytes and the same count of pieces."""

import itertools
import json
import os

import pytest

import pfh


def new_file(pfh_command, folder, name, body=b"some body\n", **options):
    (folder / "body").write_bytes(body)
    args = ["new", "--quiet", "--name", name, "--extension", "TXT"]
    for key, value in options.items():
        args += ["--" + key.replace("_", "-"), value]
    r = pfh_command(*args, folder / "body", folder / (name + ".PFH"))
    assert r.returncode == 0, r.stderr
    (folder / "body").unlink()


@pytest.fixture
def folder(pfh_command, tmp_path):
    """Files made with pfh new: equal upload times, equal file numbers, files without a number,
    long texts enough for several pieces, and what a folder's index leaves out."""
    d = tmp_path / "in"
    d.mkdir()
    new_file(pfh_command, d, "ZULU", file_number=5, upload_time="2024-01-02")
    new_file(pfh_command, d, "ALPHA", file_number=5, upload_time="2024-01-02")
    new_file(pfh_command, d, "MIKE", file_number=5, upload_time="2024-01-01")
    new_file(pfh_command, d, "BRAVO", upload_time="2024-01-03")
    new_file(pfh_command, d, "NONUM", file_number=0, upload_time="2024-01-02")
    for i in range(70):
        new_file(pfh_command, d, f"F{i:03}", file_number=100 + i % 40,
                 upload_time=f"2024-02-{1 + i % 5:02}",
                 title="t" * 255, keywords="k" * 255, body_description="b" * 255)
    (d / "NOHEADER.TXT").write_bytes(b"plain text, no header\n")
    # A stale header: the file size it gives is no longer the file's.
    with open(d / "ZULU.PFH", "ab") as f:
        f.write(b"appended")
    os.mkfifo(d / "PIPE")
    (d / "sub").mkdir()
    (d / ".hidden").write_bytes(b"")
    r = pfh_command("index", d / "ALPHA.PFH", d / "BRAVO.PFH", tmp_path / "PFHDIR.PFH")
    assert r.returncode == 0, r.stderr
    os.replace(tmp_path / "PFHDIR.PFH", d / "DIR.PFH")
    (d / "KW__0000.PFH").write_bytes((d / "MIKE.PFH").read_bytes())
    return d


OPTIONS = list(itertools.product([None, "upload", "number", "name"], [False, True], [False, True]))


@pytest.mark.parametrize("sort,reverse,unique", OPTIONS)
def test_index_writes_what_pfh_index_writes(pfh_command, folder, tmp_path, sort, reverse, unique):
    options = (["--sort", sort] if sort else []) + (["--reverse"] if reverse else [])
    options += ["--unique"] if unique else []
    named = folder / "DIR.PFH"
    expected = tmp_path / "expected.PFH"
    r = pfh_command("index", "--format", "json", *options, folder, named, expected)
    assert r.returncode == 1, r.stderr  # NOHEADER.TXT is not indexed
    summary = [json.loads(line) for line in r.stdout.splitlines()][-1]

    out = tmp_path / "out.PFH"
    result = pfh.index([folder, named], out, sort=sort, reverse=reverse, unique=unique)
    assert out.read_bytes() == expected.read_bytes()
    assert (result.headers, result.files, result.bytes, result.pieces) == (
        summary["headers"], summary["files"], summary["bytes"], summary["pieces"])
    assert result.too_many_pieces == summary["too_many_pieces"]
    assert result.pieces >= 2


def test_index_lists_what_it_leaves_out(folder, tmp_path):
    result = pfh.index([folder, folder / "PIPE", folder / "NOTHERE"], tmp_path / "out.PFH")
    skipped = {os.path.basename(path): why for path, why in result.skipped}
    assert skipped["NOHEADER.TXT"] == "no PFH header at the start"
    assert skipped["PIPE"] in ("left out: a FIFO", "not a regular file")
    assert skipped["NOTHERE"].startswith("cannot open it")
    assert skipped["DIR.PFH"].startswith("left out: a directory file")
    assert skipped["KW__0000.PFH"] == "left out: a piece of header_splitter"
    assert not any(name.startswith(".") or name == "sub" for name in skipped)


def test_index_never_replaces_out(folder, tmp_path):
    out = tmp_path / "out.PFH"
    out.write_bytes(b"kept")
    with pytest.raises(FileExistsError):
        pfh.index([folder], out)
    assert out.read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in", "out.PFH"]


def test_index_writes_an_empty_directory_with_its_one_piece(tmp_path):
    result = pfh.index([], tmp_path / "out.PFH")
    assert (tmp_path / "out.PFH").read_bytes() == b""
    assert (result.headers, result.files, result.bytes, result.pieces) == (0, 0, 0, 1)


def test_index_refuses_an_unknown_sort(tmp_path):
    with pytest.raises(ValueError):
        pfh.index([], tmp_path / "out.PFH", sort="size")
    assert not (tmp_path / "out.PFH").exists()
