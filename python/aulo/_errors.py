"""The package's exception, apart from the native module so that the module can raise it."""

from __future__ import annotations


class Error(Exception):
    """Input that is not MPEG audio, or a decoding failure.

    ``code`` is the library's error code (``aulo.ERROR_NOT_MPEG``, ``aulo.ERROR_IO``, a code
    that names another kind of file, ...), or None for a failure the package finds itself (a
    change of sample rate in ``decode``); ``message`` is the library's text for it.
    """

    def __init__(self, code: int | None, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message
