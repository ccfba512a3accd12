"""What read_directory(path, follow=True) tells when it reads the file again from its start."""

import os
import warnings

_TOLD = {
    "truncated": "file truncated; reading it again from its start",
    "replaced": "replaced by a new file; reading it from its start",
}


class FollowWarning(UserWarning):
    """A followed file is read again from its start, as `pfh list --follow` says on standard
    error: `reason` is "truncated" (the file was cut shorter) or "replaced" (a new file was given
    its name), `path` the path as given. The records after it start again at offset 0."""

    path: "str | bytes | os.PathLike[str] | os.PathLike[bytes]"
    reason: str

    def __init__(self, path: "str | bytes | os.PathLike[str] | os.PathLike[bytes]", reason: str) -> None:
        self.path = path
        self.reason = reason
        super().__init__(f"{os.fsdecode(path)}: {_TOLD[reason]}")

    def __reduce__(self) -> "tuple[type[FollowWarning], tuple[object, str]]":
        return type(self), (self.path, self.reason)


# Each restart is told, not only the first from one line of the caller's; filters of the caller's
# own (warnings.simplefilter, -W) come first.
warnings.filterwarnings("always", category=FollowWarning, append=True)
