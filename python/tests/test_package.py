"""What holds for the package as a whole: its names, its statuses, how every call takes a path,
how its readers wait and are interrupted, how its records compare, hash and pickle, how long its
messages may grow, and what its stubs take."""

import copy
import os
import pickle
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import pfh

STATUS_H = Path(__file__).resolve().parents[2] / "pfh" / "include" / "pfh" / "status.h"


def test_the_namespace_holds_only_the_modules_names():
    public = {name for name in vars(pfh) if not name.startswith("_")}
    assert public == {name for name in pfh.__all__ if not name.startswith("_")}


def test_status_has_every_value_of_the_c_enum():
    if not STATUS_H.exists():
        pytest.skip("no status.h beside the package's sources")
    declared = dict(re.findall(r"\bPFH_(\w+) = (-?\d+)", STATUS_H.read_text()))
    named = {name.removeprefix("ERR_"): int(value) for name, value in declared.items()}
    assert {s.name: s.value for s in pfh.Status} == named


def test_errors_carry_a_status_and_the_class_the_status_calls_for():
    header = pfh.build_header(file_number=1)
    cases = [
        (b"no magic", pfh.NotAHeader, pfh.Status.NOT_A_HEADER),
        (header[:-1], pfh.IncompleteHeader, pfh.Status.INCOMPLETE),
        (b"\xaa\x55" + b"\x01\x00\xff" + b"x" * 255 * 130, pfh.HeaderTooLong, pfh.Status.TOO_LONG),
    ]
    for data, cls, status in cases:
        with pytest.raises(cls) as caught:
            pfh.parse_header(data)
        assert caught.value.status is status
        assert caught.value.text == str(caught.value)


def test_a_zero_byte_in_a_path_is_a_value_error_before_any_file_is_touched(tmp_path):
    victim = tmp_path / "VICTIM.PFH"
    victim.write_bytes(pfh.build_header(file_number=1) + b"a body that the header does not tell")
    before = victim.read_bytes()
    named = str(victim) + "\0.other"
    calls = [
        lambda: pfh.repair(named),
        lambda: pfh.repair(Path(named), touch=True, force=True),
        lambda: pfh.verify(named),
        lambda: pfh.read_leading(named),
        lambda: pfh.read_directory(named),
        lambda: pfh.index([named], tmp_path / "OUT.PFH"),
        lambda: pfh.index([victim], str(tmp_path / "OUT.PFH") + "\0.other"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="null byte"):
            call()
    assert victim.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["VICTIM.PFH"]
    assert not pfh.verify(victim).ok


def test_records_compare_unequal_to_other_types():
    raw = pfh.build_header(file_number=1)
    records = list(pfh.read_directory(b"junk" + raw))
    skipped, header = records
    item = header.items[0]
    for record in (header, item, skipped):
        for other in (1, None, "x", b"x", object(), os.urandom(10**6)):
            assert record != other and not record == other
    assert header != skipped and skipped != item
    mixed = [None, 1, skipped, item, header]
    assert (mixed.index(header), mixed.index(item), mixed.index(skipped)) == (4, 3, 2)


def test_messages_hold_no_unbounded_repr_of_an_argument():
    huge = os.urandom(10**7)
    named_at_length = type("N" * 10**6, (), {})()
    calls = [
        lambda: pfh.read_directory(named_at_length),
        lambda: pfh.read_directory(huge, mode=named_at_length),
        lambda: pfh.read_leading(named_at_length),
        lambda: pfh.verify(named_at_length),
        lambda: pfh.build_header(title=named_at_length),
        lambda: pfh.build_header(file_number=named_at_length),
        lambda: pfh.read_directory(huge, mode=None),
        lambda: pfh.read_directory(huge, mode="x" * 10**7),
        lambda: pfh.read_directory(huge, mode=huge),
        lambda: pfh.build_header(file_number=10**4000),
        lambda: pfh.build_header(title=huge),
        lambda: pfh.parse_header(huge),
        lambda: pfh.repair(huge),
        lambda: pfh.verify(huge),
        lambda: pfh.read_leading(huge),
    ]
    for call in calls:
        with pytest.raises((TypeError, ValueError)) as caught:
            call()
        assert len(str(caught.value)) < 200, str(caught.value)[:200]


# Run in a child, which a hang leaves behind to be killed, rather than in the test's process.
def run_child(code, **options):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120, **options)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
def test_a_fifo_is_read_while_another_thread_of_the_process_writes_it(tmp_path):
    fifo = tmp_path / "FIFO"
    os.mkfifo(fifo)
    r = run_child(f"""
        import threading
        import pfh
        fifo = {str(fifo)!r}
        data = pfh.build_header(file_number=1) + b"junk" + pfh.build_header(file_number=2)

        def writer():
            with open(fifo, "wb") as f:
                for b in data:
                    f.write(bytes([b]))
                    f.flush()

        threading.Thread(target=writer).start()
        print([type(r).__name__ for r in pfh.read_directory(fifo)])
        threading.Thread(target=writer).start()
        print(pfh.read_leading(fifo).fields["file_number"])
        """, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "['Header', 'Skipped', 'Header']\n1\n"


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
@pytest.mark.parametrize("title, junk, expected", [
    (1, b"", "1 True"),
    (255, b"", "1 True"),  # longer than the library's first read of a file it cannot rewind
    (255, b"junk", "NotAHeader"),
])
def test_read_leading_reads_a_fifo_as_it_arrives(tmp_path, title, junk, expected):
    fifo = tmp_path / "FIFO"
    os.mkfifo(fifo)
    # The header comes in two parts with signals between them, whose handler does not raise.
    r = run_child(f"""
        import signal, threading
        import pfh
        fifo = {str(fifo)!r}
        data = {junk!r} + pfh.build_header(file_number=1, title="t" * {title},
                                            keywords="k" * 255 * ({title} // 255))
        main = threading.get_ident()
        signal.signal(signal.SIGUSR1, lambda *_: None)

        def writer():
            with open(fifo, "wb") as f:
                f.write(data[:5])
                f.flush()
                for _ in range(3):
                    signal.pthread_kill(main, signal.SIGUSR1)
                    threading.Event().wait(0.01)
                try:
                    f.write(data[5:])
                except BrokenPipeError:
                    pass

        threading.Thread(target=writer).start()
        try:
            header = pfh.read_leading(fifo)
            print(header.fields["file_number"], header.raw == data)
        except pfh.NotAHeader:
            print("NotAHeader")
        """, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == expected + "\n"


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
def test_a_fifos_records_are_handed_out_as_they_arrive(tmp_path):
    fifo = tmp_path / "FIFO"
    os.mkfifo(fifo)
    # The writer holds the FIFO open until the reader has the records written so far; the wait's
    # limit only guards against a hang, after which the writer closes and the reading ends.
    r = run_child(f"""
        import threading
        import pfh
        fifo = {str(fifo)!r}
        handed_out = threading.Event()
        held = []

        def writer():
            with open(fifo, "wb") as f:
                f.write(b"junk" + pfh.build_header(file_number=1))
                f.flush()
                held.append(handed_out.wait(60))

        threading.Thread(target=writer).start()
        records = pfh.read_directory(fifo)
        first = [type(next(records)).__name__ for _ in range(2)]
        handed_out.set()
        print(first, list(records), held)
        """, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "['Skipped', 'Header'] [] [True]\n"


@pytest.mark.parametrize("source", ["path", "file object"])
def test_ctrl_c_ends_a_long_reading_between_reads(tmp_path, source):
    path = tmp_path / "LONG.PFH"
    size = 32 << 20
    path.write_bytes(bytes(size) + pfh.build_header(file_number=1))
    # The signal comes while a read has let the GIL go, though no read of a regular file waits
    # for it to end: the thread that sends it runs only then, as the interval never hands it the
    # GIL. A try in which it ran only once the last header was read is tried again, and so is one
    # in which the whole run of junk was handed out, which the reader tells only after that read.
    r = run_child(f"""
        import io, signal, sys, threading
        import pfh
        path = {str(path)!r}
        main = threading.get_ident()
        sys.setswitchinterval(1e6)

        def interrupt(go, state):
            go.wait()
            if not state:
                signal.pthread_kill(main, signal.SIGINT)

        for _ in range(1000):
            go, state, records = threading.Event(), [], []
            thread = threading.Thread(target=interrupt, args=(go, state))
            thread.start()
            try:
                source = {{"path": path, "file object": io.FileIO(path)}}[{source!r}]
                reader = pfh.read_directory(source)
                go.set()
                for record in reader:
                    records.append(record)
                state.append("finished")
            except KeyboardInterrupt:
                if not any(isinstance(r, pfh.Header) or r.length == {size} for r in records):
                    print([(type(r).__name__, r.length < {size}) for r in records])
                    break
            thread.join()
        """, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout in ("[]\n", "[('Skipped', True)]\n")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
@pytest.mark.parametrize("opened", [False, True])
def test_ctrl_c_ends_a_read_that_waits(tmp_path, opened):
    fifo = tmp_path / "FIFO"
    os.mkfifo(fifo)
    # A handler that does not raise lets the read go on; SIGINT's then ends it, once: what
    # comes after is ignored, so that the child's verdict is the one it prints.
    r = run_child(f"""
        import signal, threading
        import pfh
        fifo = {str(fifo)!r}
        main = threading.get_ident()
        done = threading.Event()
        interrupted = []

        def on_interrupt(*_):
            if not interrupted:
                interrupted.append(True)
                raise KeyboardInterrupt

        def writer():
            f = open(fifo, "wb") if {opened} else None
            if f:
                f.write(pfh.build_header(file_number=1)[:5])
                f.flush()
            for sig in [signal.SIGUSR1] * 3 + [signal.SIGINT] * 10000:
                signal.pthread_kill(main, sig)
                if done.wait(0.01):
                    break
            if f:
                f.close()

        signal.signal(signal.SIGUSR1, lambda *_: None)
        signal.signal(signal.SIGINT, on_interrupt)
        try:
            threading.Thread(target=writer).start()
            list(pfh.read_directory(fifo))
        except KeyboardInterrupt:
            print("interrupted")
        done.set()
        """, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "interrupted\n"


def test_errors_survive_pickle_and_copy():
    with pytest.raises(pfh.Error) as caught:
        pfh.parse_header(b"no magic")
    error = caught.value
    error.note = "kept"
    protocols = range(pickle.HIGHEST_PROTOCOL + 1)
    for again in [copy.copy(error), copy.deepcopy(error)] + [
        pickle.loads(pickle.dumps(error, protocol)) for protocol in protocols
    ]:
        assert type(again) is pfh.NotAHeader
        assert again.status is pfh.Status.NOT_A_HEADER
        assert (str(again), again.text, again.note) == (str(error), error.text, "kept")
    other = pickle.loads(pickle.dumps(pfh.Error("a sum of item statuses", -3, "words")))
    assert (other.status, other.text, str(other)) == (-3, "words", "a sum of item statuses")
    not_indexed = pfh.NotIndexed("OUT: not written", [("F.PFH", "why")], [("G.PFH", "what")])
    for again in [copy.copy(not_indexed)] + [
        pickle.loads(pickle.dumps(not_indexed, protocol)) for protocol in protocols
    ]:
        assert type(again) is pfh.NotIndexed
        assert (str(again), again.skipped, again.warnings) == (
            "OUT: not written", [("F.PFH", "why")], [("G.PFH", "what")])


def test_equal_records_hash_alike():
    raw = pfh.build_header(file_number=1, title="same")
    data = b"junk" + raw + raw
    first, again = list(pfh.read_directory(data)), list(pfh.read_directory(data))
    assert [hash(r) for r in first] == [hash(r) for r in again]
    assert set(first) == set(again) and len(set(first + again)) == 3  # the offsets differ
    _, one, other = first
    assert set(one.items) == set(other.items) and len(set(one.items)) == len(one.items)
    assert len({pfh.parse_header(raw), pfh.parse_header(bytearray(raw))}) == 1
    assert {one: "kept"}[again[1]] == "kept"


def test_changing_a_list_of_items_leaves_the_header_as_it_is():
    header = pfh.parse_header(pfh.build_header(file_number=1))
    expected = [(i.id, i.data) for i in header.items]
    header.items.clear()
    header.items.append(None)
    assert [(i.id, i.data) for i in header.items] == expected


def test_a_key_other_than_a_str_is_absent_from_the_fields():
    # Asked before and after the fields are counted, which makes their dict.
    for counted in (False, True):
        fields = pfh.parse_header(pfh.build_header(file_number=1)).fields
        if counted:
            assert len(fields) > 0
        for key in ([1], 1, b"file_number", None):
            assert key not in fields and fields.get(key, "none") == "none"
            with pytest.raises(KeyError):
                fields[key]
        assert fields["file_number"] == 1


def test_records_survive_pickle_and_copy():
    raw = pfh.build_header(file_number=1, title="kept")
    records = list(pfh.read_directory(b"junk" + raw)) + [pfh.parse_header(raw)]
    records += records[1].items
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(records, protocol))
        assert again == records and [type(r) for r in again] == [type(r) for r in records]
    assert copy.deepcopy(records) == records
    header = pickle.loads(pickle.dumps(records[1]))
    assert header.fields["title"] == "kept" and header.offset == 4
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        fields = pickle.loads(pickle.dumps(header.fields, protocol))
        assert type(fields) is pfh.Fields and fields == header.fields
    assert copy.copy(header.fields) == header.fields


def test_results_compare_by_value_and_survive_pickle(tmp_path):
    raw = pfh.build_header(file_number=1, title="kept", file_size=0, body_offset=0)
    (tmp_path / "F.PFH").write_bytes(raw + b"body")
    stale = pfh.verify(tmp_path / "F.PFH")
    indexed = pfh.index([tmp_path / "F.PFH", tmp_path / "MISSING"], tmp_path / "OUT.PFH")
    assert stale == pfh.verify(tmp_path / "F.PFH") and not stale.ok
    pfh.repair(tmp_path / "F.PFH")
    assert stale != pfh.verify(tmp_path / "F.PFH")
    assert indexed != pfh.index([tmp_path / "F.PFH"], tmp_path / "OUT.PFH", force=True)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        for result in (stale, indexed):
            assert pickle.loads(pickle.dumps(result, protocol)) == result
    assert stale != (stale.ok, stale.differences, stale.directory)
    with pytest.raises(TypeError):
        hash(stale)


def test_what_cannot_be_pickled_or_made_is_refused():
    # Each of these used to abort or crash the interpreter.
    reader = pfh.read_directory(b"")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError):
            pickle.dumps(reader, protocol)
    with pytest.raises(TypeError):
        pfh.Fields()


def test_every_class_of_the_package_pickles_or_refuses_at_every_protocol(tmp_path):
    # In a child, since a failure here used to abort the interpreter.
    r = run_child(f"""
        import os, pickle
        import pfh
        os.chdir({str(tmp_path)!r})
        raw = pfh.build_header(file_number=1, title="kept", file_size=0, body_offset=0)
        with open("F.PFH", "wb") as f:
            f.write(raw + b"body")
        with open("DIR.PFH", "wb") as f:
            f.write(b"junk" + raw + raw)
        skipped, header = list(pfh.read_directory("DIR.PFH"))[:2]
        verification = pfh.verify("F.PFH")
        samples = [
            skipped, header, header.items[0], header.fields, verification,
            verification.differences[0], pfh.repair("F.PFH")[0],
            pfh.index(["F.PFH", "MISSING"], "OUT.PFH"), pfh.clean("DIR.PFH", "CLEAN.PFH"),
            pfh.extract("F.PFH", "BODY"), pfh.Status.NOT_A_HEADER,
            pfh.Error("words", -3, "text"), pfh.NotAHeader("m", 201, "t"),
            pfh.IncompleteHeader("m", 202, "t"), pfh.HeaderTooLong("m", 203, "t"),
            pfh.NotIndexed("m", [("F.PFH", "why")]), pfh.FollowWarning("F.PFH", "replaced"),
            pfh.read_directory("F.PFH"), pfh.read_directory("F.PFH", follow=True),
        ]
        classes = {{v for v in vars(pfh).values() if isinstance(v, type)}}
        assert classes <= {{type(s) for s in samples}}, classes - {{type(s) for s in samples}}

        def seen(v):
            state = v.__getstate__() if "__getstate__" in vars(type(v)) else None
            return type(v), repr(v), str(v), state

        for v in samples:
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                try:
                    again = pickle.loads(pickle.dumps(v, protocol))
                except TypeError:
                    print(type(v).__name__, protocol, "refused")
                    continue
                assert seen(again) == seen(v), (seen(again), seen(v))
        """)
    assert r.returncode == 0, r.stderr
    refused = {line.split()[0] for line in r.stdout.splitlines()}
    assert refused == {"DirectoryReader", "DirectoryFollower"}
    assert len(r.stdout.splitlines()) == 2 * (pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("kind, state", [
    (pfh.Header, (None, b"junk")),
    (pfh.Header, (None, pfh.build_header(file_number=1) + b"after")),
    (pfh.Header, (None, pfh.build_header(file_number=1)[:-1])),
    (pfh.Header, (-1, pfh.build_header(file_number=1))),
    (pfh.Header, (0,)),
    (pfh.Item, (1, b"x" * 256)),
    (pfh.Item, (65536, b"")),
    (pfh.Item, (1, "text")),
    (pfh.Skipped, (-1, 1)),
    (pfh.Verification, (1, [], False)),
    (pfh.Verification, (True, (), False)),
    (pfh.Verification, (True, [])),
    (pfh.IndexResult, (1, 1, 130, 1, False, [], [])),
    (pfh.IndexResult, (1, 1, -1, 1, False, [], [], 0)),
    (pfh.IndexResult, (1, 1, 130, 1, 0, [], [], 0)),
])
def test_a_forged_state_makes_no_record(kind, state):
    with pytest.raises((ValueError, TypeError)):
        pfh._made_from(kind, state)


def test_no_class_of_the_package_makes_an_empty_object():
    # Such an object would have no C++ value behind it: using it crashed the interpreter.
    classes = [pfh.Header, pfh.Item, pfh.Skipped, pfh.Verification, pfh.IndexResult,
               pfh.DirectoryReader, pfh.DirectoryFollower]
    for kind in classes:
        for make in (kind, lambda: kind.__new__(kind), lambda: object.__new__(kind)):
            with pytest.raises(TypeError):
                make()
    with pytest.raises(TypeError, match="not a pfh record class"):
        pfh._made_from(int, ())
    with pytest.raises(TypeError, match="not a pfh record class"):
        pfh._made_from(pfh.DirectoryReader, ())


def test_the_stubs_take_what_the_module_takes(tmp_path):
    # A program that runs is one that the stubs accept, checked as a user's program would be.
    pytest.importorskip("mypy")
    program = tmp_path / "program.py"
    program.write_text(textwrap.dedent("""
        import array, io, mmap, pathlib
        import pfh
        data = pfh.build_header(file_number=1)
        with mmap.mmap(-1, len(data)) as m:
            m.write(data)
            records: set[object] = set(pfh.read_directory(m))
            assert pfh.parse_header(m).fields["file_number"] == 1
        pfh.parse_header(array.array("B", data))
        pfh.parse_header(memoryview(data))
        list(pfh.read_directory(io.BytesIO(data), mode="splitter"))
        list(pfh.read_directory(pathlib.Path({path!r})))
        try:
            pfh.parse_header(b"")
        except pfh.Error as e:
            status: int = e.status
            assert pfh.Status(status) is pfh.Status.INCOMPLETE
        """).format(path=str(tmp_path / "PFHDIR.PFH")))
    (tmp_path / "PFHDIR.PFH").write_bytes(b"")
    run = subprocess.run([sys.executable, str(program)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    check = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(program)],
        capture_output=True, text=True, env={**os.environ, "MYPY_CACHE_DIR": str(tmp_path)})
    assert check.returncode == 0, check.stdout + check.stderr
