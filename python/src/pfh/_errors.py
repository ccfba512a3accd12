"""The errors the pfh package raises for bytes and files the library refuses."""

# No typing at run time: its import would take longer than the rest of the package's.
from ._pfh import Status


class Error(ValueError):
    """The library refused a header or a file: `status` is its status (a pfh.Status, or the
    number of a repair's sum of item statuses), `text` its words for it; the message may say
    more."""

    def __init__(self, message: str, status: int, text: str) -> None:
        super().__init__(message)
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        self.text = text

    # The arguments of __init__ rather than BaseException's `args`, which hold the message
    # alone: pickle and copy make the error again from these.
    def __reduce__(self) -> "tuple[type[Error], tuple[str, int, str], dict[str, object]]":
        return type(self), (str(self), self.status, self.text), self.__dict__


class NotAHeader(Error):
    """The bytes do not start with the magic."""


class IncompleteHeader(Error):
    """The header goes on past the bytes given."""


class HeaderTooLong(Error):
    """No terminator lies within the most bytes a header takes."""


# The one table from a status to the class raised for it; any other status raises Error.
_CLASSES: dict[int, type[Error]] = {
    Status.NOT_A_HEADER: NotAHeader,
    Status.INCOMPLETE: IncompleteHeader,
    Status.TOO_LONG: HeaderTooLong,
}


def _error(message: str, status: int, text: str) -> Error:
    """The error for the status, as the extension module raises it."""
    return _CLASSES.get(status, Error)(message, status, text)


# (path, reason) pairs.
_Paths = list[tuple[str, str]]


class NotIndexed(Exception):
    """index(strict=True) wrote nothing, as files could not be indexed: `skipped` lists them as
    (path, reason), with the files left out, and `warnings` the warnings as (path, what), as
    IndexResult has them."""

    def __init__(self, message: str, skipped: _Paths, warnings: "_Paths | None" = None) -> None:
        super().__init__(message)
        self.skipped = skipped
        self.warnings = warnings if warnings is not None else []

    # As Error's: pickle and copy make it again from the arguments of __init__.
    def __reduce__(
        self,
    ) -> "tuple[type[NotIndexed], tuple[str, _Paths, _Paths], dict[str, object]]":
        return type(self), (str(self), self.skipped, self.warnings), self.__dict__
