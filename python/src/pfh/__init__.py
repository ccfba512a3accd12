"""Read, build, repair and verify PFH file headers through the PFH library.

    import pfh
    for rec in pfh.read_directory("PFHDIR.PFH"):          # also mode="splitter"
        if isinstance(rec, pfh.Header):
            print(rec.offset, rec.fields["file_number"], rec.fields.get("title"))
        else:                                              # pfh.Skipped
            print("skipped", rec.length, "bytes at", rec.offset)
"""

from ._errors import Error, HeaderTooLong, IncompleteHeader, NotAHeader, NotIndexed
from . import _pfh
from ._follow import FollowWarning
from ._pfh import (
    Change,
    CleanResult,
    Difference,
    DirectoryFollower,
    DirectoryReader,
    ExtractResult,
    Fields,
    Header,
    IndexResult,
    Item,
    Skipped,
    Status,
    Verification,
    __version__,
    build_header,
    clean,
    extract,
    index,
    parse_header,
    read_directory,
    read_leading,
    repair,
    verify,
)



def _made_from(cls: type, state: tuple) -> object:  # type: ignore[type-arg]
    """The record of class `cls` that `state` describes: what unpickling a record calls."""
    return _pfh._made_from(cls, state)


__all__ = [
    "Change",
    "CleanResult",
    "Difference",
    "DirectoryFollower",
    "DirectoryReader",
    "Error",
    "ExtractResult",
    "Fields",
    "FollowWarning",
    "Header",
    "HeaderTooLong",
    "IncompleteHeader",
    "IndexResult",
    "Item",
    "NotAHeader",
    "NotIndexed",
    "Skipped",
    "Status",
    "Verification",
    "__version__",
    "build_header",
    "clean",
    "extract",
    "index",
    "parse_header",
    "read_directory",
    "read_leading",
    "repair",
    "verify",
]

for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type):
        _value.__module__ = __name__
del _name, _value
