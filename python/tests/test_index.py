"""pfh.index against `pfh index`: the same bytes, the same count of pieces, the same files left
out for the same reasons; sources and out as str, bytes or os.PathLike alike."""

import itertools
import json
import os
import random
import signal
import threading
import time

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


OPTIONS = list(
    itertools.product([None, "upload", "number", "name", "offset"], [False, True], [False, True])
)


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


def test_index_replaces_only_a_regular_file_with_force(folder, tmp_path):
    out = tmp_path / "out.PFH"
    out.write_bytes(b"old")
    pfh.index([folder / "ALPHA.PFH"], out, force=True)
    assert out.read_bytes() == pfh.read_leading(folder / "ALPHA.PFH").raw
    (tmp_path / "taken").mkdir()
    with pytest.raises(FileExistsError, match="not a regular file"):
        pfh.index([folder / "ALPHA.PFH"], tmp_path / "taken", force=True)
    assert (tmp_path / "taken").is_dir()


def test_index_names_out_and_refuses_nul_bytes(folder, tmp_path):
    missing = tmp_path / "nodir" / "out.PFH"
    with pytest.raises(FileNotFoundError) as e:
        pfh.index([folder / "ALPHA.PFH"], missing)
    assert e.value.filename == str(missing)
    for sources, out in (([str(folder / "ALPHA.PFH") + "\0.x"], tmp_path / "o.PFH"),
                         ([folder / "ALPHA.PFH"], str(tmp_path / "o.PFH") + "\0.x")):
        with pytest.raises(ValueError, match="null byte"):
            pfh.index(sources, out)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in"]


def test_index_writes_an_empty_directory_with_its_one_piece(tmp_path):
    result = pfh.index([], tmp_path / "out.PFH")
    assert (tmp_path / "out.PFH").read_bytes() == b""
    assert (result.headers, result.files, result.bytes, result.pieces) == (0, 0, 0, 1)


def test_index_refuses_an_unknown_sort(tmp_path):
    for sort in ("size", b"name", 1):
        with pytest.raises(ValueError):
            pfh.index([], tmp_path / "out.PFH", sort=sort)
    assert not (tmp_path / "out.PFH").exists()


def test_bytes_paths_index_what_str_paths_do(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for n in (1, 2):
        header = pfh.build_header(file_number=n, file_name=f"F{n}", file_extension="TXT")
        (folder / f"F{n}.PFH").write_bytes(header + b"a body\n")
    directory = tmp_path / "PFHDIR.PFH"
    directory.write_bytes(b"".join(pfh.build_header(file_number=n) for n in (3, 4, 2)))
    # File number 2 twice: the reason names the other file.
    as_str = pfh.index([str(folder), str(directory)], str(tmp_path / "STR.PFH"), unique=True)
    as_bytes = pfh.index([os.fsencode(folder), os.fsencode(directory)],
                         os.fsencode(tmp_path / "BYTES.PFH"), unique=True)
    assert (as_bytes.headers, as_bytes.files) == (as_str.headers, as_str.files) == (4, 2)
    assert (tmp_path / "BYTES.PFH").read_bytes() == (tmp_path / "STR.PFH").read_bytes()
    assert [why for _, why in as_bytes.skipped] == [why for _, why in as_str.skipped]


def item(item_id, data):
    return item_id.to_bytes(2, "little") + bytes([len(data)]) + data


def raw_header(items):
    return b"\xaa\x55" + b"".join(items) + item(0, b"")


def tricky_header(rng, n):
    """A header that stresses which item answers for the keys: an id-0 item with data before
    the file number or upload time, repeated ids, keys wider than 4 bytes, missing keys, and
    numbers and times that repeat across files."""
    number = rng.choice([0, 1, 2, 3, 2**32 - 1])
    upload = rng.choice([0, 7, 9, 2**31])
    keys = []
    if rng.random() < 0.8:
        width = rng.choice([4, 4, 8, 2])
        keys.append(item(0x01, (number % 256**width).to_bytes(width, "little")))
    if rng.random() < 0.8:
        keys.append(item(0x12, upload.to_bytes(rng.choice([4, 4, 8]), "little")))
    if rng.random() < 0.3:
        keys.append(item(0x01, rng.randrange(5).to_bytes(4, "little")))
    if rng.random() < 0.4:
        keys.insert(rng.randrange(len(keys) + 1), item(0x00, b"\x01\x02"))
    names = [item(0x02, rng.choice([b"ALPHA", b"alpha", b"B", b"ALPHA   "])),
             item(0x03, rng.choice([b"TXT", b"PFH", b""]))]
    rng.shuffle(names)
    return raw_header(keys + names[: rng.randrange(3)] + [item(0x22, b"n%d" % n)])


@pytest.fixture
def tricky(tmp_path):
    """A folder of such headers, as files with bodies, and beside them files made up to date
    with repair, directory files, a file whose body is a PFH file, a subfolder and a file that
    holds no header."""
    rng = random.Random(25)
    top = tmp_path / "tricky"
    (top / "sub" / "deeper").mkdir(parents=True)
    folders = [top, top / "sub", top / "sub" / "deeper"]
    for n in range(30):
        folder = folders[n % 3]
        (folder / f"T{n:02}.PFH").write_bytes(tricky_header(rng, n) + b"body %d\n" % n)
    for n in range(6):
        path = folders[n % 3] / f"GOOD{n}.PFH"
        header = pfh.build_header(file_number=n % 3 + 1, upload_time=n % 2, file_name=f"G{n}",
                                  file_extension="TXT", file_size=0, last_modified_time=0,
                                  body_offset=0, body_checksum=0, header_checksum=0)
        path.write_bytes(header + b"good body %d\n" % n)
        pfh.repair(path)
    stale = top / "GOOD0.PFH"
    stale.write_bytes(stale.read_bytes() + b"appended")
    nested = pfh.build_header(file_number=2, file_name="INNER")
    outer = pfh.build_header(file_number=3, file_name="OUTER", file_size=0, body_offset=0,
                             body_checksum=0, header_checksum=0, last_modified_time=0)
    (top / "sub" / "NESTED.PFH").write_bytes(outer + nested + b"inner body")
    pfh.repair(top / "sub" / "NESTED.PFH", force=True)
    entries = [tricky_header(rng, 100 + n) for n in range(5)]
    (top / "DIR.PFH").write_bytes(b"".join(entries))
    # Named, a directory file gives its headers, the junk between them left out with a warning.
    (tmp_path / "NAMED.PFH").write_bytes(b"".join(entries[:2]) + b"junk" + b"".join(entries[2:]))
    (top / "sub" / "PLAIN.TXT").write_bytes(b"no header here\n")
    return tmp_path


def command_events(stderr, out):
    """The command's notes and failures as (path, reason), and its warnings as (path, what),
    leaving out what it says of OUT."""
    skipped, warnings = [], []
    for line in stderr.decode().splitlines():
        assert line.startswith("pfh index: "), line
        path, _, what = line[len("pfh index: "):].partition(": ")
        if path == str(out):
            continue
        if what.startswith("warning: "):
            warnings.append((path, what[len("warning: "):]))
        else:
            skipped.append((path, what))
    return skipped, warnings


TRICKY_OPTIONS = list(itertools.product([None, "upload", "number", "name", "offset"],
                                        *[[False, True]] * 5))


@pytest.mark.parametrize("sort,reverse,unique,recursive,strict,verified", TRICKY_OPTIONS)
def test_index_decides_as_pfh_index_on_tricky_headers(pfh_command, tricky, sort, reverse, unique,
                                                      recursive, strict, verified):
    flags = dict(reverse=reverse, unique=unique, recursive=recursive, strict=strict,
                 verified=verified)
    options = (["--sort", sort] if sort else []) + [
        "--" + name for name, on in flags.items() if on]
    sources = [tricky / "tricky", tricky / "NAMED.PFH", tricky / "tricky" / "sub" / "NESTED.PFH"]
    expected, out = tricky / "expected.PFH", tricky / "out.PFH"
    r = pfh_command("index", *options, *sources, expected)
    skipped, warnings = command_events(r.stderr, expected)
    try:
        result = pfh.index(sources, out, sort=sort, **flags)
    except pfh.NotIndexed as e:
        assert strict and r.returncode == 1, r.stderr
        assert not expected.exists() and not out.exists()
        assert e.skipped == skipped
        assert e.warnings == warnings
        return
    assert r.returncode == (1 if any(not why.startswith("left out") for _, why in skipped) else 0)
    assert out.read_bytes() == expected.read_bytes()
    assert result.skipped == skipped
    assert result.warnings == warnings
    summary = r.stdout.decode()
    assert summary.startswith(f"{result.headers} header"), summary
    assert f"make {result.pieces} piece" in summary


def test_an_interrupted_index_publishes_nothing(folder, tmp_path):
    """Ctrl+C while index reads: KeyboardInterrupt, and neither OUT nor its unfinished file.
    Standard input, a pipe, holds the work until the signal has been delivered."""
    out = tmp_path / "out.PFH"
    read_end, write_end = os.pipe()
    saved = os.dup(0)
    os.dup2(read_end, 0)
    os.close(read_end)

    def interrupt():
        while not any(p.name.startswith(".pfh-partial-") for p in tmp_path.iterdir()):
            time.sleep(0.01)
        # Delivered to this thread before pthread_kill returns; the index sees it after the
        # next file.
        signal.pthread_kill(threading.get_ident(), signal.SIGINT)
        os.close(write_end)

    waiting = threading.Thread(target=interrupt)
    waiting.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            pfh.index(["-", folder / "ALPHA.PFH", folder / "BRAVO.PFH"], out)
    finally:
        waiting.join(timeout=60)
        os.dup2(saved, 0)
        os.close(saved)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in"]


def test_the_core_prints_nothing(tricky, capfd):
    """What the command would print (notes, warnings, progress) comes back as objects."""
    top = tricky / "tricky"
    result = pfh.index([top, tricky / "NAMED.PFH"], tricky / "out.PFH", recursive=True,
                       verified=True)
    assert result.skipped and result.warnings
    pfh.verify(top / "GOOD3.PFH")
    pfh.repair(top / "GOOD0.PFH")
    pfh.clean(tricky / "NAMED.PFH", tricky / "clean.PFH")
    pfh.extract(top / "GOOD3.PFH", tricky / "body")
    assert capfd.readouterr() == ("", "")


def test_a_signal_whose_handler_returns_loses_no_bytes_of_standard_input(tmp_path):
    """As pfh.clean: a read of a pipe that a signal interrupted is made again."""
    out = tmp_path / "out.PFH"
    headers = [pfh.build_header(file_number=n) for n in (1, 2)]
    handled = []
    read_end, write_end = os.pipe()
    saved_stdin = os.dup(0)
    os.dup2(read_end, 0)
    os.close(read_end)

    def writer():
        os.write(write_end, headers[0])
        for _ in range(50):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
            threading.Event().wait(0.002)
        os.write(write_end, headers[1])
        os.close(write_end)

    saved = signal.signal(signal.SIGUSR1, lambda signum, frame: handled.append(signum))
    sender = threading.Thread(target=writer)
    sender.start()
    try:
        result = pfh.index(["-"], out)
    finally:
        sender.join(timeout=60)
        os.dup2(saved_stdin, 0)
        os.close(saved_stdin)
        signal.signal(signal.SIGUSR1, saved)
    assert handled
    assert (result.skipped, out.read_bytes()) == ([], b"".join(headers))
