"""Finding and loading libtandrel-grep, and the prototypes of its exports."""

from __future__ import annotations

import ctypes
import os
from typing import List, Optional, Tuple

LIBRARY_NAME = "libtandrel-grep.so.1"
ENV_VARIABLE = "TANDREL_GREP_LIBRARY"

# void (*)(const char *match_json). With c_char_p ctypes copies the text into
# bytes before Python code runs, while the text is still valid.
STREAM_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
# The NULL callback: a search that only counts.
NO_CALLBACK = STREAM_CALLBACK(0)


class GrepLine(ctypes.Structure):
    _fields_ = [("text", ctypes.c_void_p), ("length", ctypes.c_size_t)]


class GrepSubmatch(ctypes.Structure):
    _fields_ = [("col", ctypes.c_int32), ("len", ctypes.c_int32)]


class GrepMatch(ctypes.Structure):
    """struct grep_match, as far as this package reads it."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("file", ctypes.c_void_p),
        ("file_length", ctypes.c_size_t),
        ("line", ctypes.c_int32),
        ("col", ctypes.c_int32),
        ("match_length", ctypes.c_int32),
        ("text", ctypes.c_void_p),
        ("text_length", ctypes.c_size_t),
        ("context", ctypes.POINTER(GrepLine)),
        ("context_count", ctypes.c_size_t),
        ("context_match", ctypes.c_size_t),
        ("submatches", ctypes.POINTER(GrepSubmatch)),
        ("submatch_count", ctypes.c_size_t),
        ("end_line", ctypes.c_int32),
        ("end_col", ctypes.c_int32),
        ("event", ctypes.c_int32),
        ("message", ctypes.c_void_p),
        ("message_length", ctypes.c_size_t),
    ]


# grep_match.event: a match, a file without one, what could not be read.
EVENT_MATCH = 0
EVENT_FILE = 1
EVENT_ERROR = 2


# int (*)(const struct grep_match *, void *): non-zero stops the search.
MATCH_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(GrepMatch), ctypes.c_void_p)


def _candidates() -> List[Tuple[str, str]]:
    override = os.environ.get(ENV_VARIABLE)
    if override:
        # An explicit choice is never silently replaced by another library.
        return [(override, ENV_VARIABLE)]
    found: List[Tuple[str, str]] = []
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if os.path.exists(bundled):
        found.append((bundled, "beside the package"))
    found.append((LIBRARY_NAME, "system library path"))
    return found


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    c_char_p, c_int = ctypes.c_char_p, ctypes.c_int
    # c_char_p results are copied into bytes as the call returns, before any
    # other Python code (a signal handler, say) could make a call on this
    # thread that releases the text.
    text = ctypes.c_char_p
    lib.grep_version.argtypes = []
    lib.grep_version.restype = text
    lib.grep_last_error.argtypes = []
    lib.grep_last_error.restype = text
    lib.grep_search_json.argtypes = [c_char_p, c_char_p, c_char_p]
    lib.grep_search_json.restype = text
    lib.grep_search_stream.argtypes = [c_char_p, c_char_p, c_char_p, STREAM_CALLBACK]
    lib.grep_search_stream.restype = c_int
    lib.grep_search_each.argtypes = [c_char_p, c_char_p, c_char_p, MATCH_CALLBACK, ctypes.c_void_p]
    lib.grep_search_each.restype = ctypes.c_int64
    lib.grep_replace_lines.argtypes = [c_char_p, c_int, c_int, c_char_p]
    lib.grep_replace_lines.restype = c_int
    lib.grep_batch_replace_json.argtypes = [c_char_p]
    lib.grep_batch_replace_json.restype = text
    lib.grep_read_lines.argtypes = [c_char_p, c_int, c_int]
    lib.grep_read_lines.restype = text
    return lib


def load() -> Tuple[ctypes.CDLL, str]:
    """Loads the first library that can be loaded; returns it and its path."""
    tried: List[str] = []
    for path, origin in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as exc:
            tried.append(f"  {path} ({origin}): {exc}")
            continue
        try:
            return _declare(lib), path
        except AttributeError as exc:
            tried.append(f"  {path} ({origin}): not the tandrel-grep library: {exc}")
    raise ImportError(
        "tandrel_grep cannot load libtandrel-grep.so.1. Tried:\n"
        + "\n".join(tried)
        + f"\nInstall the library, or set {ENV_VARIABLE} to the path of libtandrel-grep.so.1."
    )


def take_text(text: Optional[bytes]) -> bytes:
    """A library text; NULL reads as empty."""
    return text or b""
