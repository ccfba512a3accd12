"""The errors the pfh package raises for bytes and files the library refuses."""


class Error(ValueError):
    """The library refused a header or a file: `status` is its status number, `text` its
    words for it; the message may say more."""

    def __init__(self, message: str, status: int, text: str) -> None:
        super().__init__(message)
        self.status = status
        self.text = text


class NotAHeader(Error):
    """The bytes do not start with the magic."""


class IncompleteHeader(Error):
    """The header goes on past the bytes given."""


class HeaderTooLong(Error):
    """No terminator lies within the most bytes a header takes."""


class NotIndexed(Exception):
    """index(strict=True) wrote nothing, as files could not be indexed: `skipped` lists them as
    (path, reason), with the files left out."""

    def __init__(self, message: str, skipped: list) -> None:
        super().__init__(message)
        self.skipped = skipped
