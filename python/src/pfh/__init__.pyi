import builtins
import dataclasses
import datetime
import enum
import os
from _typeshed import ReadableBuffer
from typing import (
    BinaryIO,
    Iterable,
    ItemsView,
    Iterator,
    KeysView,
    Literal,
    Mapping,
    NamedTuple,
    Optional,
    Protocol,
    TypeVar,
    final,
    Union,
    ValuesView,
    overload,
)

from ._errors import Error as Error
from ._errors import HeaderTooLong as HeaderTooLong
from ._errors import IncompleteHeader as IncompleteHeader
from ._errors import NotAHeader as NotAHeader
from ._errors import NotIndexed as NotIndexed
from ._follow import FollowWarning as FollowWarning

__version__: str

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

_Path = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
_Bytes = ReadableBuffer  # any object with the buffer protocol: bytes, bytearray, mmap, array
_Time = Union[int, datetime.datetime, str]  # str: the TIME forms of pfh new
_Text = Union[str, bytes]
_Value = Union[int, str, datetime.datetime, None, bytes]
_T = TypeVar("_T")

class Status(enum.IntEnum):
    OK = 0
    NO_ITEM = -1
    ITEM_TOO_SHORT = -2
    NO_UPLOAD_TIME = 130
    NO_FILE_NUMBER = 140
    END = 1
    NOT_A_HEADER = 201
    INCOMPLETE = 202
    TOO_LONG = 203
    BAD_ITEM = 204
    BUFFER_TOO_SMALL = 205
    NO_MEMORY = 206
    READ = 207
    WRITE = 208
    NOT_SEEKABLE = 209
    ARGUMENT = 210
    ITEMS = 211
    ITEM_TOO_LONG = 212
    FILE_TOO_LARGE = 213

class Item:
    @property
    def id(self) -> int: ...
    @property
    def name(self) -> Optional[str]: ...
    @property
    def data(self) -> bytes: ...
    @property
    def value(self) -> _Value: ...

@final
class Fields(Mapping[str, _Value]):
    def __getitem__(self, name: str) -> _Value: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    @overload
    def get(self, name: str) -> _Value: ...
    @overload
    def get(self, name: str, default: Union[_Value, _T]) -> Union[_Value, _T]: ...
    def keys(self) -> KeysView[str]: ...
    def items(self) -> ItemsView[str, _Value]: ...
    def values(self) -> ValuesView[_Value]: ...
    def copy(self) -> dict[str, _Value]: ...

class Header:
    @property
    def offset(self) -> Optional[int]: ...
    @property
    def length(self) -> int: ...
    @property
    def raw(self) -> bytes: ...
    @property
    def items(self) -> list[Item]: ...
    @property
    def fields(self) -> Fields: ...

class Skipped:
    @property
    def offset(self) -> int: ...
    @property
    def length(self) -> int: ...

class DirectoryReader(Iterator[Union[Header, Skipped]]):
    def __iter__(self) -> DirectoryReader: ...
    def __next__(self) -> Union[Header, Skipped]: ...
    def close(self) -> None: ...
    def __enter__(self) -> DirectoryReader: ...
    def __exit__(self, *args: object) -> None: ...

class Change(NamedTuple):
    field: str
    old: Union[int, datetime.datetime, None]
    new: Union[int, datetime.datetime, None]

class Difference(NamedTuple):
    field: str
    stored: int
    actual: int

class CleanResult(NamedTuple):
    headers: int
    dropped_bytes: int
    long_headers_dropped: int

class ExtractResult(NamedTuple):
    header: Header
    body_offset: int
    body_length: int

def clean(source: Union[_Path, bytes], out: Union[_Path, bytes], force: bool = False) -> CleanResult: ...
def extract(
    source: Union[_Path, bytes], out: Union[_Path, bytes], force: bool = False
) -> ExtractResult: ...

class Verification:
    @property
    def ok(self) -> bool: ...
    @property
    def differences(self) -> list[Difference]: ...
    @property
    def directory(self) -> bool: ...
    def __bool__(self) -> bool: ...

class DirectoryFollower(Iterator[Union[Header, Skipped]]):
    def __iter__(self) -> DirectoryFollower: ...
    def __next__(self) -> Union[Header, Skipped]: ...
    def close(self) -> None: ...
    def __enter__(self) -> DirectoryFollower: ...
    def __exit__(self, *args: object) -> None: ...

@overload
def read_directory(
    source: Union[_Path, _Bytes, BinaryIO, _Readable],
    mode: Literal["searching", "splitter"] = "searching",
    *,
    follow: Literal[False] = False,
) -> DirectoryReader: ...
@overload
def read_directory(
    source: _Path, mode: Literal["searching"] = "searching", *, follow: Literal[True]
) -> DirectoryFollower: ...
@overload
def read_directory(
    source: _Path, mode: Literal["searching"] = "searching", *, follow: bool
) -> Union[DirectoryReader, DirectoryFollower]: ...
def parse_header(data: _Bytes) -> Header: ...
def read_leading(path: _Path) -> Header: ...
def build_header(
    *,
    file_number: int = ...,
    file_name: Optional[_Text] = ...,
    file_extension: Optional[_Text] = ...,
    file_size: int = ...,
    create_time: _Time = ...,
    last_modified_time: _Time = ...,
    upload_time: _Time = ...,
    file_type: int = ...,
    body_checksum: int = ...,
    header_checksum: int = ...,
    body_offset: int = ...,
    source: Optional[_Text] = ...,
    destination: Optional[_Text] = ...,
    expiry_time: Optional[_Time] = ...,
    priority: Optional[int] = ...,
    compression_type: Optional[int] = ...,
    mbl_message_type: Optional[_Text] = ...,
    bid: Optional[_Text] = ...,
    title: Optional[_Text] = ...,
    keywords: Optional[_Text] = ...,
    body_description: Optional[_Text] = ...,
    compression_info: Optional[_Text] = ...,
    user_filename: Optional[_Text] = ...,
) -> bytes: ...
class IndexResult:
    @property
    def headers(self) -> int: ...
    @property
    def files(self) -> int: ...
    @property
    def bytes(self) -> int: ...
    @property
    def pieces(self) -> int: ...
    @property
    def too_many_pieces(self) -> bool: ...
    @property
    def skipped(self) -> list[tuple[str, str]]: ...
    @property
    def warnings(self) -> list[tuple[str, str]]: ...
    @property
    def warned_files(self) -> int: ...

def index(
    sources: Iterable[Union[_Path, bytes]],
    out: Union[_Path, bytes],
    sort: Optional[Literal["upload", "number", "name", "offset"]] = None,
    reverse: bool = False,
    unique: bool = False,
    recursive: bool = False,
    strict: bool = False,
    verified: bool = False,
    force: bool = False,
) -> IndexResult: ...
def repair(path: Union[_Path, bytes], touch: bool = False, force: bool = False) -> list[Change]: ...
def verify(path: Union[_Path, bytes]) -> Verification: ...
