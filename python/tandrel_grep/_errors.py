"""The exceptions: the library's last-error text, as TandrelGrepError."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Dict, Optional, Tuple, Type, Union

__all__ = ["TandrelGrepError", "TandrelGrepFileError", "TandrelGrepTimeout", "error_from_message"]


class TandrelGrepError(Exception):
    """A failed call; ``message`` (and ``str()``) is the library's last-error text."""

    message: str

    def __init__(self, message: str) -> None:
        Exception.__init__(self, message)
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r})"


class TandrelGrepTimeout(TandrelGrepError):
    """A search that ``timeout_ms`` cut short, raised by :func:`stream` and
    :func:`iter_matches` once every match found until then was delivered;
    ``count`` is their number. (:func:`search` says it with
    ``SearchReport.timed_out`` instead.)"""

    count: int

    def __init__(self, message: str, count: int) -> None:
        TandrelGrepError.__init__(self, message)
        self.count = count

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.message, self.count))


class TandrelGrepFileError(TandrelGrepError, OSError):
    """A file that could not be read or written.

    Also an ``OSError`` with ``filename`` (the path as the caller gave it) and,
    when the library quotes the system's reason, ``errno`` and ``strerror``; a
    reason that Python maps to an ``OSError`` subclass makes the exception an
    instance of that subclass too, so ``except FileNotFoundError`` works.
    """

    def __init__(
        self, message: str, filename: Union[str, bytes, None] = None, errno: Optional[int] = None
    ) -> None:
        OSError.__init__(self, errno, message if errno is None else os.strerror(errno), filename)
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r})"

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt from the message, so that the same class comes back.
        return (error_from_message, (self.message, self.filename))


# Shown as tandrel_grep.TandrelGrepError in tracebacks, where hosts import it.
TandrelGrepError.__module__ = TandrelGrepFileError.__module__ = TandrelGrepTimeout.__module__ = "tandrel_grep"

# The library's messages that report a file it could not read or write,
# told by their start. The first three end with the system's error text.
_FILE_MESSAGES_WITH_REASON = (
    "Cannot open file for writing '",
    "Cannot open file '",
    "Cannot write file '",
)
_FILE_MESSAGES = _FILE_MESSAGES_WITH_REASON + (
    "File '",  # ... exceeds maximum size limit (256MB)
    "Failed to decode UTF-16 content in '",
)
_FILE_MESSAGE_ENDS = ("': the file holds a NUL byte",)  # "Cannot edit '%s'..."

# The system's reason texts, made once at import: filled lazily, a thread
# could read the table half built while another fills it.
_ERRNO_BY_TEXT: Dict[str, int] = {os.strerror(code): code for code in sorted(_errno.errorcode)}
_SUBCLASSES: Dict[int, Type[TandrelGrepFileError]] = {}


def _is_about_a_file(message: str) -> bool:
    if message.startswith("File has only "):
        return False
    return message.startswith(_FILE_MESSAGES) or (
        message.startswith("Cannot edit '") and message.endswith(_FILE_MESSAGE_ENDS)
    )


def _errno_of(message: str) -> Optional[int]:
    if not message.startswith(_FILE_MESSAGES_WITH_REASON):
        return None
    head, sep, reason = message.rpartition("': ")
    return _ERRNO_BY_TEXT.get(reason) if sep else None


def _file_error_class(code: Optional[int]) -> Type[TandrelGrepFileError]:
    if code is None:
        return TandrelGrepFileError
    cls = _SUBCLASSES.get(code)
    if cls is None:
        builtin = type(OSError(code, ""))
        if builtin is OSError:
            cls = TandrelGrepFileError
        else:
            cls = type(
                "TandrelGrep" + builtin.__name__,
                (TandrelGrepFileError, builtin),
                {"__module__": "tandrel_grep", "__doc__": TandrelGrepFileError.__doc__},
            )
        cls = _SUBCLASSES.setdefault(code, cls)  # one class per reason, whichever thread won
    return cls


def error_from_message(
    message: str, filename: Union[str, bytes, None] = None
) -> TandrelGrepError:
    """The exception for a last-error text; ``filename`` is the caller's path."""
    if not message:
        message = "The call failed without a message"
    if not _is_about_a_file(message):
        return TandrelGrepError(message)
    code = _errno_of(message)
    return _file_error_class(code)(message, filename, code)

