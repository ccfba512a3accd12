# The extension module's names are declared where the package gives them.
from . import (
    DirectoryFollower as DirectoryFollower,
    DirectoryReader as DirectoryReader,
    Fields as Fields,
    Header as Header,
    Item as Item,
    Skipped as Skipped,
    Status as Status,
    Verification as Verification,
    __version__ as __version__,
    build_header as build_header,
    parse_header as parse_header,
    read_directory as read_directory,
    read_leading as read_leading,
    repair as repair,
    verify as verify,
)

def _is_directory_file(header: bytes, size: int, after: bytes) -> bool: ...
def _splitter_keeps(lengths: list[int]) -> list[bool]: ...
def _splitter_pieces(lengths: list[int]) -> tuple[int, bool]: ...
