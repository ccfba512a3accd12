"""Item.name, Item.value and Header.fields against the library's own typing of every item."""

import base64
import collections.abc
import datetime
import json
import pickle

import pytest

import pfh

NUMBER, TEXT, TIME, UNSET_TIME, CHARACTER, BYTES = range(6)
UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


def item(item_id, data):
    return item_id.to_bytes(2, "little") + bytes([len(data)]) + data


def header(*items):
    return b"\xaa\x55" + b"".join(items) + b"\x00\x00\x00"


def library_values(helper, path):
    """For each header the C reader finds: its offset and, for each item, (id, name, value) with
    the value pfh_item_value gives turned into what Python should give."""
    out = []
    for line in helper("values", path).splitlines():
        words = line.split(" ")
        if words[0] == "header":
            out.append((int(words[1]), []))
            continue
        item_id, name, kind, number, hexed = words
        data = b"" if hexed == "-" else bytes.fromhex(hexed)
        kind, number = int(kind), int(number)
        if kind == NUMBER:
            value = number
        elif kind in (TEXT, CHARACTER):
            value = data.decode("utf-8", "surrogateescape")
        elif kind == TIME:
            value = EPOCH + datetime.timedelta(seconds=number)
        elif kind == UNSET_TIME:
            value = None
        else:
            value = data
        out[-1][1].append((int(item_id), None if name == "-" else name, kind, value))
    return out


def expected_fields(items):
    """Of each named id, the first item the library does not type as bytes, before any id-0
    item, which ends every search."""
    fields = {}
    for item_id, name, kind, value in items:
        if item_id == 0:
            break
        if name is not None and kind != BYTES and name not in fields:
            fields[name] = value
    return fields


def check_against_library(helper, path):
    expected = library_values(helper, path)
    headers = [r for r in pfh.read_directory(path) if isinstance(r, pfh.Header)]
    assert [h.offset for h in headers] == [offset for offset, _ in expected]
    for h, (_, items) in zip(headers, expected):
        got = [(i.id, i.name, i.value) for i in h.items]
        assert got == [(item_id, name, value) for item_id, name, _, value in items]
        for i, (_, _, _, value) in zip(h.items, items):
            assert type(i.value) is type(value)
        fields = expected_fields(items)
        # Looked up one by one before anything else, then as a whole.
        for name, value in fields.items():
            assert h.fields[name] == value and type(h.fields[name]) is type(value)
            assert name in h.fields and h.fields.get(name, "absent") == value
        assert h.fields == fields and dict(h.fields) == fields
        assert list(h.fields) == list(fields) and len(h.fields) == len(fields)
    return headers


@pytest.mark.parametrize("seed", [11, 12, 13, 14])
def test_generated_directories_agree_with_the_library(helper, random_directory, tmp_path, seed):
    path = tmp_path / "PFHDIR.PFH"
    random_directory(path, seed, parts=30)
    check_against_library(helper, path)


CATALOGUE = {
    0x01: 4, 0x02: 8, 0x03: 3, 0x04: 4, 0x05: 4, 0x06: 4, 0x07: 1, 0x08: 1, 0x09: 2, 0x0A: 2,
    0x0B: 2, 0x10: 6, 0x11: 6, 0x12: 4, 0x13: 1, 0x14: 6, 0x15: 6, 0x16: 4, 0x17: 4, 0x18: 1,
    0x19: 1, 0x20: 1, 0x21: 5, 0x22: 9, 0x23: 4, 0x24: 4, 0x25: 4, 0x26: 7,
}


def catalogue_file(path):
    """Headers of every catalogue id at many lengths, texts that are not UTF-8, and ids repeated
    after a first item of a wrong length; the last one of id 0 with data and unknown ids."""
    entries = []
    for item_id, width in CATALOGUE.items():
        for length in sorted({0, 1, width - 1, width, width + 1, 255}):
            data = bytes((0x41 + k) % 256 for k in range(length))
            entries.append(header(item(item_id, data)))
        entries.append(header(item(item_id, b"\xff\xfe\xc3(caf\xc3\xa9  \x00rest"[:width])))
        # A first item the kind does not take, then one it does: the second is the field.
        entries.append(header(item(item_id, b"\x01" * 200), item(item_id, b"\x02" * width),
                              item(item_id, b"\x03" * width)))
    entries.append(header(item(0, b"abc"), item(0x99, b"\x01\x02"), item(0x1234, b"")))
    path.write_bytes(b"".join(entries))
    return entries


def json_form(value):
    """A field's value as the JSON of pfh list gives it."""
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%SZ")
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raw = value.encode("utf-8", "surrogateescape")
            return {"bytes": base64.b64encode(raw).decode("ascii")}
    return value


@pytest.mark.parametrize("seed", [0, None])
def test_fields_agree_with_the_json_of_pfh_list(pfh_command, random_directory, tmp_path, seed):
    path = tmp_path / "PFHDIR.PFH"
    if seed is None:
        catalogue_file(path)
    else:
        random_directory(path, seed, parts=30)
    lines = pfh_command("list", "--format", "json", path, text=True).stdout.splitlines()
    listed = [entry for entry in map(json.loads, lines) if entry["type"] == "header"]
    if not listed or "fields" not in listed[0]:
        pytest.skip("pfh list gives no fields in its JSON")
    headers = [r for r in pfh.read_directory(path) if isinstance(r, pfh.Header)]
    assert [h.offset for h in headers] == [entry["offset"] for entry in listed]
    for h, entry in zip(headers, listed):
        assert {name: json_form(v) for name, v in h.fields.items()} == entry["fields"]


def test_every_catalogue_id_at_every_tested_length(helper, tmp_path):
    """Each id with data of its usual length, one byte shorter and longer, empty and long, and
    texts with bytes that are not UTF-8, and an id repeated after a wrong first length."""
    path = tmp_path / "ITEMS.PFH"
    entries = catalogue_file(path)
    headers = check_against_library(helper, path)
    assert len(headers) == len(entries)
    last = headers[-1]
    assert [i.name for i in last.items] == [None, None, None]
    assert dict(last.fields) == {}


def test_texts_round_trip_through_surrogateescape():
    raw = b"caf\xc3\xa9 \xff\xfe\xed\xa0\x80 end"
    h = pfh.parse_header(header(item(0x22, raw + b"   ")))
    title = h.fields["title"]
    assert isinstance(title, str) and title.encode("utf-8", "surrogateescape") == raw
    assert pfh.build_header(title=title) == pfh.build_header(title=raw)


def test_times_are_aware_utc_datetimes_and_unset_is_none():
    moment = datetime.datetime(2106, 2, 7, 6, 28, 15, tzinfo=UTC)
    raw = pfh.build_header(create_time=moment, upload_time=1, last_modified_time=0)
    fields = pfh.parse_header(raw).fields
    assert fields["create_time"] == moment and fields["create_time"].tzinfo is UTC
    assert fields["upload_time"] == EPOCH + datetime.timedelta(seconds=1)
    assert fields["last_modified_time"] is None


def test_fields_is_a_read_only_mapping_decoded_on_demand():
    h = pfh.parse_header(pfh.build_header(file_number=7, title="Log", mbl_message_type="B"))
    fields = h.fields
    assert isinstance(fields, collections.abc.Mapping) and fields is h.fields
    assert fields["mbl_message_type"] == "B"
    assert fields.get("nothing") is None and fields.get("nothing", 5) == 5
    assert "nothing" not in fields and 7 not in fields
    for missing in ("nothing", "", "title\0", 0x22, "\udcff"):
        with pytest.raises(KeyError):
            fields[missing]
    # A name made at run time and a str subclass find what the literal finds, before the dict
    # of all fields is made and after.
    class Name(str):
        pass

    for key in ("".join(["ti", "tle"]), Name("title")):
        fresh = pfh.parse_header(h.raw).fields
        assert fresh[key] == "Log" and key in fresh and fresh.get(key) == "Log"
        assert dict(fresh) and fresh[key] == "Log"
    with pytest.raises(KeyError):
        pfh.parse_header(h.raw).fields[Name("nothing")]

    # A str subclass that hashes or compares as it likes finds what the dict of the fields finds,
    # before that dict is made, after it and after pickling.
    class Hashed(str):
        def __hash__(self):
            return 1

        __eq__ = str.__eq__

    class Unequal(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            return False

    for key in (Hashed("title"), Unequal("title")):
        fresh = pfh.parse_header(h.raw).fields
        seen = [key in fresh, fresh.get(key, 5)]
        assert dict(fresh) and [key in fresh, fresh.get(key, 5)] == seen
        assert seen == [key in dict(fresh), dict(fresh).get(key, 5)]
        assert (key in pickle.loads(pickle.dumps(fresh))) == seen[0]
    # The key that is missing, as dict tells it, a tuple too.
    for missing in ((1, 2), None, ()):
        with pytest.raises(KeyError) as raised:
            fields[missing]
        assert raised.value.args == (missing,)
    with pytest.raises(TypeError):
        fields["title"] = "other"
    assert set(fields.keys()) == {name for name, _ in fields.items()}
    assert list(fields.values()) == [fields[name] for name in fields]
    assert fields.copy() == dict(fields) and type(fields.copy()) is dict
    assert "title" in repr(fields)
