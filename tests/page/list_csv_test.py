#!/usr/bin/python3
"""'pfh list --format csv' read back with Python's csv module: every column against the JSON
listing's fields, and the piece column against the pieces header_splitter really writes.

Usage: list_csv_test.py PFH MAKE_SAMPLE HEADER_SPLITTER
"""
import base64
import csv
import glob
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

pfh, make_sample, splitter = (os.path.abspath(p) for p in sys.argv[1:4])
work = tempfile.mkdtemp(prefix="pfh-csv-")


def run(*args, cwd=None):
    return subprocess.run([pfh, *args], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd)


def headers_of(path, *args, cwd=None):
    out = run("list", "--format", "json", *args, path, cwd=cwd).stdout
    return [r for r in map(json.loads, out.splitlines()) if r["type"] == "header"]


def header_bytes(record):
    return b"\xaa\x55" + b"".join(
        i["id"].to_bytes(2, "little") + bytes([len(i["data"]) // 2]) + bytes.fromhex(i["data"])
        for i in record["items"]) + b"\0\0\0"


def cell_of(value):
    """A JSON field as CSV gives it."""
    if value is None:
        return ""
    if isinstance(value, dict):
        return base64.b64decode(value["bytes"]).decode("utf-8", "backslashreplace")
    return str(value)


try:
    # The generated sample, which fills several pieces, then headers of texts CSV must quote.
    directory = os.path.join(work, "PFHDIR.PFH")
    subprocess.run([make_sample, directory, "300"], check=True)
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    titles = [b"comma, here", b"a \"quoted\" word", b"two\r\nlines", b"bad \xff byte",
              "caf\u00e9 \u2028".encode(), b"back\\slash"]
    with open(directory, "ab") as out:
        for i, title in enumerate(titles):
            one = os.path.join(work, f"h{i}")
            subprocess.run([pfh, "new", "--quiet", "--title", title, "--file-number",
                            str(90000 + i), "--source", "a,b", empty, one], check=True)
            with open(one, "rb") as f:
                out.write(f.read())

    names = [n for n in ["file_number", "file_name", "file_extension", "file_size", "create_time",
                         "last_modified_time", "seu_flag", "file_type", "body_checksum",
                         "header_checksum", "body_offset", "source", "ax25_uploader",
                         "upload_time", "download_count", "destination", "ax25_downloader",
                         "download_time", "expiry_time", "priority", "compression_type",
                         "mbl_message_type", "bid", "title", "keywords", "body_description",
                         "compression_info", "user_filename"]]
    columns = names + ["offset", "length", "name_ext", "file", "piece"]
    result = run("list", "--format", "csv", "--columns", ",".join(columns), "PFHDIR.PFH",
                 cwd=work)
    raw = result.stdout
    check(raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""),
          "every line of the CSV ends in CRLF")
    check(b"300 headers" not in raw and b"306 headers, 0 bytes skipped" in result.stderr,
          "the summary goes to standard error")
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    check(rows[0] == columns, f"the first row names the columns: {rows[0]}")
    listed = headers_of("PFHDIR.PFH", "--items", cwd=work)
    check(len(rows) - 1 == len(listed), f"{len(rows) - 1} rows for {len(listed)} headers")

    # The pieces header_splitter writes, each header found by its bytes.
    subprocess.run([splitter], cwd=work, input=b"y\n", check=True, stdout=subprocess.DEVNULL)
    piece_of = {}
    pieces = sorted(glob.glob(os.path.join(work, "KW__*.PFH")))
    check(len(pieces) > 1, "the sample fills several pieces")
    for piece in pieces:
        for r in headers_of(piece, "--items"):
            piece_of[header_bytes(r)] = os.path.basename(piece)

    for row, r in zip(rows[1:], listed):
        got = dict(zip(columns, row))
        for name in names:
            want = cell_of(r["fields"][name]) if name in r["fields"] else ""
            check(got[name] == want, f"offset {r['offset']}, {name}: {got[name]!r} != {want!r}")
        check(got["offset"] == str(r["offset"]) and got["length"] == str(r["length"]),
              f"offset {r['offset']}: offset and length")
        name_ext = cell_of(r["fields"].get("file_name", ""))
        if r["fields"].get("file_extension"):
            name_ext += "." + cell_of(r["fields"]["file_extension"])
        check(got["name_ext"] == name_ext, f"offset {r['offset']}: name_ext {got['name_ext']!r}")
        check(got["file"] == "PFHDIR.PFH", f"offset {r['offset']}: file")
        check(got["piece"] == piece_of.get(header_bytes(r), ""),
              f"offset {r['offset']}: piece {got['piece']!r}")
    check([row[columns.index("title")] for row in rows[-len(titles):]] ==
          [t.decode("utf-8", "backslashreplace") for t in titles], "texts that need quoting")
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
print("csv: every column matches the JSON listing and the splitter's pieces")
