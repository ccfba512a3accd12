"""parse_header, read_leading and build_header."""

import datetime
import subprocess

import pytest

import pfh

PFH_ERR_NOT_A_HEADER, PFH_ERR_INCOMPLETE, PFH_ERR_TOO_LONG = 201, 202, 203

SAMPLE = pfh.build_header(file_number=0x1234, file_name="REPORT", file_extension="TXT", title="Log")
# An id-0 item with data is stepped over; only an id-0 item of length 0 ends the header.
ID0_WITH_DATA = b"\xaa\x55" + b"\x00\x00\x03abc" + b"\x01\x00\x01\x07" + b"\x00\x00\x00"


@pytest.mark.parametrize("raw", [SAMPLE, ID0_WITH_DATA, b"\xaa\x55\x00\x00\x00"])
def test_every_prefix_of_a_header_is_incomplete(raw):
    for n in range(len(raw)):
        with pytest.raises(pfh.IncompleteHeader) as caught:
            pfh.parse_header(raw[:n])
        assert caught.value.status == PFH_ERR_INCOMPLETE
    for extra in (b"", b"\x00", b"\xaa\x55more"):
        h = pfh.parse_header(raw + extra)
        assert (h.offset, h.length, h.raw) == (None, len(raw), raw)


@pytest.mark.parametrize("data", [b"\xaa\x54\x00\x00\x00", b"\x55\xaa\x00\x00\x00", b"x"])
def test_bytes_without_the_magic_are_not_a_header(data):
    with pytest.raises(pfh.NotAHeader) as caught:
        pfh.parse_header(data)
    assert caught.value.status == PFH_ERR_NOT_A_HEADER


def test_a_header_without_a_terminator_within_the_limit_is_too_long():
    item = b"\x01\x00\xff" + b"A" * 255
    data = b"\xaa\x55" + item * 130
    with pytest.raises(pfh.HeaderTooLong) as caught:
        pfh.parse_header(data)
    assert caught.value.status == PFH_ERR_TOO_LONG
    # Bounded: what lies beyond the limit is never needed to tell.
    with pytest.raises(pfh.IncompleteHeader):
        pfh.parse_header(data[:30000])


def test_errors_are_value_errors_with_the_librarys_status_and_text():
    with pytest.raises(ValueError) as caught:
        pfh.parse_header(b"")
    error = caught.value
    assert isinstance(error, pfh.Error)
    assert error.status == PFH_ERR_INCOMPLETE
    assert error.text and str(error) == error.text


def test_items_are_in_header_order_with_their_data():
    h = pfh.parse_header(ID0_WITH_DATA)
    assert [(i.id, i.data) for i in h.items] == [(0, b"abc"), (1, b"\x07")]
    h = pfh.parse_header(SAMPLE)
    assert h.items[0].id == 1 and h.items[0].data == b"\x34\x12\x00\x00"
    assert [i.data for i in h.items if i.id == 0x22] == [b"Log"]


def test_parse_header_takes_any_bytes_like_object():
    assert pfh.parse_header(bytearray(SAMPLE)).raw == SAMPLE
    assert pfh.parse_header(memoryview(SAMPLE + b"tail")[: len(SAMPLE)]).raw == SAMPLE
    with pytest.raises(TypeError):
        pfh.parse_header("text")


def test_read_leading(tmp_path):
    path = tmp_path / "REPORT.PFH"
    path.write_bytes(SAMPLE + b"the body")
    h = pfh.read_leading(path)
    assert (h.offset, h.raw) == (0, SAMPLE)
    # A file with no header is told as parse_header tells bytes with none.
    for content in (b"no header here", b"", SAMPLE[:-1]):
        path.write_bytes(content)
        with pytest.raises(pfh.NotAHeader) as caught:
            pfh.read_leading(str(path))
        assert caught.value.status == pfh.Status.NOT_A_HEADER
    with pytest.raises(FileNotFoundError):
        pfh.read_leading(tmp_path / "missing")


# --- build_header against the C writer -----------------------------------------------------

def c_build(helper, fields):
    """The C writer's header for the fields: numbers as ints, texts as bytes."""
    lines = []
    for name, value in fields.items():
        hexed = "t=" + value.hex() if isinstance(value, bytes) else format(value, "x")
        lines.append(f"{name} {hexed}\n")
    return bytes.fromhex(helper("build", stdin="".join(lines)).strip())


FIELD_TABLE = [
    {},
    {"file_number": 0x1234, "file_name": b"REPORT", "file_extension": b"TXT", "title": b"Log"},
    {"file_number": 0xFFFFFFFF, "file_size": 0xFFFFFFFF, "create_time": 1,
     "upload_time": 0xFFFFFFFF,
     "last_modified_time": 1700000000, "file_type": 255, "body_checksum": 0xFFFF,
     "header_checksum": 0xABCD, "body_offset": 0x7FFF},
    {"source": b"G0ABC", "destination": b"", "expiry_time": 0, "priority": 0},
    {"compression_type": 9, "mbl_message_type": b"B", "bid": b"12345_G0ABC",
     "keywords": b"a b c", "body_description": b"d" * 255, "compression_info": b"x",
     "user_filename": b"report.txt"},
    {"file_name": b"12345678", "file_extension": b"", "title": b"\xff\xfe high bytes"},
]


@pytest.mark.parametrize("fields", FIELD_TABLE)
def test_build_header_gives_the_c_writers_bytes(helper, fields):
    assert pfh.build_header(**fields) == c_build(helper, fields)


def test_texts_are_utf8_with_surrogateescape(helper):
    raw = b"caf\xc3\xa9 \xff"
    assert pfh.build_header(title=raw.decode("utf-8", "surrogateescape")) == c_build(helper, {"title": raw})


def test_times_take_aware_datetimes():
    moment = datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc)
    seconds = int(moment.timestamp())
    elsewhere = moment.astimezone(datetime.timezone(datetime.timedelta(hours=-5)))
    for name in ("create_time", "last_modified_time", "upload_time", "expiry_time"):
        expected = pfh.build_header(**{name: seconds})
        assert pfh.build_header(**{name: moment}) == expected
        assert pfh.build_header(**{name: elsewhere}) == expected
        assert pfh.build_header(**{name: moment.replace(microsecond=999999)}) == expected
        with pytest.raises(ValueError, match="aware"):
            pfh.build_header(**{name: moment.replace(tzinfo=None)})
    before_1970 = datetime.datetime(1969, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
    with pytest.raises(ValueError):
        pfh.build_header(upload_time=before_1970)


NUMBER_LIMITS = {
    "file_number": 0xFFFFFFFF, "file_size": 0xFFFFFFFF, "create_time": 0xFFFFFFFF,
    "last_modified_time": 0xFFFFFFFF, "upload_time": 0xFFFFFFFF, "expiry_time": 0xFFFFFFFF,
    "file_type": 0xFF, "priority": 0xFF, "compression_type": 0xFF,
    "body_checksum": 0xFFFF, "header_checksum": 0xFFFF, "body_offset": 0xFFFF,
}


@pytest.mark.parametrize("name", NUMBER_LIMITS)
def test_numbers_out_of_range_are_value_errors(helper, name):
    most = NUMBER_LIMITS[name]
    pfh.build_header(**{name: 0})
    assert pfh.build_header(**{name: most}) == c_build(helper, {name: most})
    for bad in (-1, most + 1, 2**70):
        with pytest.raises(ValueError, match=name):
            pfh.build_header(**{name: bad})
    # A time may also be given as pfh new takes one; see test_times_are_taken_in_the_forms_of_pfh_new.
    for wrong in ((1.0, True) if name.endswith("_time") else ("1", 1.0, True)):
        with pytest.raises(TypeError, match=name):
            pfh.build_header(**{name: wrong})


@pytest.mark.parametrize("text,seconds", [
    ("1", 1), ("0x10", 16), ("2024-01-02", 1704153600), ("2024-01-02T03:04:05", 1704164645),
    ("2024-01-02 03:04:05Z", 1704164645), ("2024-01-02T03:04:05+00:00", 1704164645),
    ("1970-01-01", 0), ("2106-02-07T06:28:15", 0xFFFFFFFF),
])
def test_times_are_taken_in_the_forms_of_pfh_new(text, seconds):
    for name in ("create_time", "upload_time", "last_modified_time", "expiry_time"):
        assert pfh.build_header(**{name: text}) == pfh.build_header(**{name: seconds})


@pytest.mark.parametrize("text", [
    "yesterday", "2024-13-01", "2024-01-02T03:04:05+01:00", "2106-02-07T06:28:16", "-1", "",
])
def test_other_time_texts_are_refused_naming_the_forms(text):
    with pytest.raises(ValueError, match="upload_time") as caught:
        pfh.build_header(upload_time=text)
    message = str(caught.value)
    if text not in ("2106-02-07T06:28:16",):
        assert "'now', seconds since 1970, YYYY-MM-DD" in message


def test_now_is_the_current_time():
    before = int(__import__("time").time())
    header = pfh.parse_header(pfh.build_header(upload_time="now"))
    assert header.fields["upload_time"].timestamp() >= before


TEXT_LIMITS = {
    "file_name": 8, "file_extension": 3, "source": 255, "destination": 255, "bid": 255,
    "title": 255, "keywords": 255, "body_description": 255, "compression_info": 255,
    "user_filename": 255, "mbl_message_type": 1,
}


@pytest.mark.parametrize("name", TEXT_LIMITS)
def test_texts_too_long_are_value_errors_never_cut(helper, name):
    most = TEXT_LIMITS[name]
    assert pfh.build_header(**{name: "A" * most}) == c_build(helper, {name: b"A" * most})
    with pytest.raises(ValueError, match=name):
        pfh.build_header(**{name: "A" * (most + 1)})
    # Counted in bytes: a two-byte character at the limit does not fit.
    with pytest.raises(ValueError, match=name):
        pfh.build_header(**{name: "A" * (most - 1) + "é"})
    # A zero byte would end the text early.
    with pytest.raises(ValueError, match=name):
        pfh.build_header(**{name: "A" * (most - 1) + "\0"})
    with pytest.raises(TypeError, match=name):
        pfh.build_header(**{name: 5})


@pytest.mark.parametrize("value", ["", "AB", "é", b"", b"AB"])
def test_mbl_message_type_takes_exactly_one_character(value):
    # In pfh new's words for --message-type.
    with pytest.raises(ValueError, match=r"^mbl_message_type takes one character \(one byte\)"):
        pfh.build_header(mbl_message_type=value)


def test_none_leaves_optional_fields_out():
    assert pfh.build_header(title=None, expiry_time=None, priority=None) == pfh.build_header()


@pytest.mark.parametrize("name", ["seu_flag", "download_count", "header_length", "Title", "x"])
def test_other_keywords_are_type_errors_naming_them(name):
    with pytest.raises(TypeError, match=f"'{name}'"):
        pfh.build_header(**{name: 1})


def test_build_header_reads_values_as_pfh_new_reads_its_options(tmp_path, pfh_exe):
    given = {"file_number": "0x2a", "create_time": "2020-01-01",
             "upload_time": "2020-01-02 03:04:05", "expiry_time": "86400", "priority": "7",
             "title": "T"}
    options = {"file_number": "file-number"}
    body = tmp_path / "BODY.TXT"
    body.write_bytes(b"body")
    args = [pfh_exe, "new", "--quiet"]
    for name, text in given.items():
        args += ["--" + options.get(name, name.replace("_", "-")), text]
    subprocess.run(args + [body, tmp_path / "NEW.PFH"], check=True)
    made = pfh.read_leading(tmp_path / "NEW.PFH").fields
    numbers = {"file_number", "priority"}
    built = pfh.parse_header(pfh.build_header(**{
        name: int(text, 0) if name in numbers else text for name, text in given.items()})).fields
    for name in given:
        assert made[name] == built[name], name
