"""pfh.index: the leading headers of files, back to back in a new directory file."""

import dataclasses
import errno
import os
import re
import stat

from ._errors import NotAHeader
from ._pfh import (
    Header,
    _is_directory_file,
    _splitter_keeps,
    _splitter_pieces,
    parse_header,
    read_directory,
    read_leading,
)

_MAX_HEADER_SIZE = 32767
_PIECE_NAME = re.compile(rb"KW__[0-9]{4}\.PFH")


@dataclasses.dataclass(frozen=True)
class IndexResult:
    """What index wrote, as the summary of `pfh index` gives it, and what it left out."""

    headers: int
    files: int
    bytes: int
    pieces: int
    too_many_pieces: bool
    skipped: list


@dataclasses.dataclass
class _Entry:
    raw: bytes
    source: int
    upload: int
    number: int
    kept: bool = True


def _item(header, field):
    return next((i for i in header.items if i.name == field), None)


def _number(header, field):
    """The first item's data as a little-endian number; 0 when absent or wider than 4 bytes."""
    item = _item(header, field)
    return int.from_bytes(item.data, "little") if item is not None and len(item.data) <= 4 else 0


def _name_key(header):
    """NAME.EXT in bytes, as `pfh index --sort name` compares them."""

    def text(field):
        item = _item(header, field)
        value = item.value if item is not None else ""
        return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else value

    key = text("file_name")
    if _item(header, "file_extension") is not None:
        key += b"." + text("file_extension")
    return key


class _Collection:
    def __init__(self):
        self.entries = []
        self.sources = []
        self.skipped = []

    def take(self, header):
        self.entries.append(
            _Entry(
                header.raw,
                len(self.sources) - 1,
                _number(header, "upload_time"),
                _number(header, "file_number"),
            )
        )

    def skip(self, path, why):
        self.skipped.append((path, why))

    def take_file(self, path, named):
        try:
            st = os.stat(path)
        except OSError as e:
            return self.skip(path, "cannot open it: " + e.strerror)
        if not stat.S_ISREG(st.st_mode):
            return self.skip(path, "not a regular file")
        # The readers take bytes for data, not for a name: a str that gives the same name.
        name = os.fsdecode(path)
        try:
            try:
                header = read_leading(name)
            except NotAHeader:
                return self.skip(path, "no PFH header at the start")
            with open(path, "rb") as f:
                f.seek(header.length)
                after = f.read(_MAX_HEADER_SIZE)
        except OSError as e:
            return self.skip(path, "cannot read it: " + e.strerror)
        if not _is_directory_file(header.raw, st.st_size, after):
            self.sources.append(path)
            return self.take(header)
        if not named:
            return self.skip(path, "left out: a directory file (name it to take its headers)")
        self.sources.append(path)
        for record in read_directory(name):
            if isinstance(record, Header):
                self.take(record)

    def take_folder(self, folder):
        as_bytes = isinstance(folder, bytes)
        for name in sorted(os.listdir(os.fsencode(folder))):
            if name.startswith(b"."):
                continue
            path = os.path.join(os.fsencode(folder), name)
            path = path if as_bytes else os.fsdecode(path)
            try:
                st = os.stat(path)
            except OSError:
                self.skip(path, "left out: a link to nothing")
                continue
            if stat.S_ISDIR(st.st_mode):
                continue
            if not stat.S_ISREG(st.st_mode):
                what = (
                    "a FIFO"
                    if stat.S_ISFIFO(st.st_mode)
                    else "a socket"
                    if stat.S_ISSOCK(st.st_mode)
                    else "a device"
                    if stat.S_ISBLK(st.st_mode) or stat.S_ISCHR(st.st_mode)
                    else "not a regular file"
                )
                self.skip(path, "left out: " + what)
            elif _PIECE_NAME.fullmatch(name):
                self.skip(path, "left out: a piece of header_splitter")
            else:
                self.take_file(path, False)

    def settle_numbers(self, unique):
        latest = {}
        for i, e in enumerate(self.entries):
            if e.number == 0:
                continue
            at = latest.setdefault(e.number, i)
            if at == i or not unique:
                continue
            before = self.entries[at]
            older, newer = (e, before) if e.upload < before.upload else (before, e)
            older.kept = False
            if newer is e:
                latest[e.number] = i
            same = newer.upload == older.upload
            when = "at the same time, later in the input" if same else "later"
            other = os.fsdecode(self.sources[newer.source])
            self.skip(
                self.sources[older.source],
                f"left out: file number {e.number} is also in {other}, uploaded {when}",
            )


def _write_new(out, data):
    """Writes `data` to the new file `out`, whole or not at all; an existing `out` is kept."""
    as_bytes = isinstance(out, bytes)
    folder = os.path.dirname(out) or (b"." if as_bytes else ".")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    while True:
        # The name pfh gives its unfinished outputs, which pfh index leaves out of a folder.
        name = ".pfh-partial-" + os.urandom(6).hex()
        temporary = os.path.join(folder, os.fsencode(name) if as_bytes else name)
        try:
            fd = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        try:
            os.link(temporary, out)
        except FileExistsError:
            raise
        except OSError:
            # A file system without hard links: replaced only while the name is still free.
            if os.path.lexists(out):
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), out) from None
            os.replace(temporary, out)
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)


def index(sources, out, sort=None, reverse=False, unique=False):
    """Writes the leading header of each file in `sources`, byte for byte, back to back into the
    new directory file `out`, as `pfh index` does, and returns an IndexResult.

    sources: paths (str, bytes or os.PathLike) of files and folders, in order. A folder stands
    for its regular files (not its subfolders; names starting with '.' left out), in byte order
    of their names; directory files and header_splitter's pieces in it are left out. A
    directory file named in `sources` gives all its headers, in its order.
    sort: None (the order of `sources`), 'upload' or 'number' (the largest upload time or file
    number first, a header without the item counting as 0), or 'name' (the header's NAME.EXT
    in byte order); equal keys keep their order. reverse turns the order around.
    unique: of headers with the same file number (0 or none is no number), only the one uploaded
    last is written, on equal times the later one.
    A header longer than 32512 bytes is written only when it and the headers after it total at
    most 32767 bytes, as header_splitter copies it only then.

    `out` is written whole or not at all and never replaced: FileExistsError when it exists.
    Files that are not indexed (not a regular file, no complete header at the start) and headers
    left out are listed in the result's `skipped` as (path, reason); the result's counts are
    those of the command's summary: headers, files, bytes, and the pieces header_splitter makes
    of `out` (too_many_pieces when it would run out of names).
    """
    if sort not in (None, "upload", "number", "name"):
        raise ValueError(f"sort must be None, 'upload', 'number' or 'name', not {sort!r}")
    if isinstance(sources, (str, bytes, os.PathLike)):
        raise TypeError("index() takes a list of sources, not a single path")
    out = os.fspath(out)
    if os.path.lexists(out):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), out)
    c = _Collection()
    for source in sources:
        path = os.fspath(source)
        if os.path.isdir(path):
            c.take_folder(path)
        else:
            c.take_file(path, True)
    c.settle_numbers(unique)
    chosen = [e for e in c.entries if e.kept]
    if sort == "name":
        chosen.sort(key=lambda e: _name_key(parse_header(e.raw)))
    elif sort is not None:
        chosen.sort(key=lambda e: -(e.upload if sort == "upload" else e.number))
    if reverse:
        chosen.reverse()
    keeps = _splitter_keeps([len(e.raw) for e in chosen])
    for e, kept in zip(chosen, keeps):
        if not kept:
            c.skip(
                c.sources[e.source],
                f"left out: a header of {len(e.raw)} bytes, which header_splitter copies only "
                "when it and the headers after it total at most 32767 bytes",
            )
    chosen = [e for e, kept in zip(chosen, keeps) if kept]
    _write_new(out, b"".join(e.raw for e in chosen))
    pieces, too_many = _splitter_pieces([len(e.raw) for e in chosen])
    return IndexResult(
        headers=len(chosen),
        files=len({e.source for e in chosen}),
        bytes=sum(len(e.raw) for e in chosen),
        pieces=pieces,
        too_many_pieces=too_many,
        skipped=c.skipped,
    )
