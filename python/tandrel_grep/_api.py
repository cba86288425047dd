"""The API: one function per export of the library, in Python terms."""

from __future__ import annotations

import json
import os
import queue
import threading
from typing import (
    Any,
    Callable,
    Dict,
    Generator,
    Iterable,
    List,
    Mapping,
    Optional,
    Tuple,
    Union,
)

from . import _native
from ._errors import TandrelGrepError, error_from_message
from ._types import BatchReport, Edit, Match, SearchReport, StrPath

_lib, LIBRARY_PATH = _native.load()

__all__ = [
    "search",
    "stream",
    "iter_matches",
    "replace_lines",
    "insert_lines",
    "delete_lines",
    "batch",
    "read_lines",
    "version",
    "LIBRARY_PATH",
]

Globs = Union[str, Iterable[str]]
EditLike = Union[Edit, Mapping[str, Any]]

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
# The message of a read without a path. No call clears the last-error text,
# so it is set before a read that may rightly give an empty excerpt; a read of
# a real path that fails always leaves another message.
_READ_SENTINEL = b"Missing file_path"
_BATCH_INPUT_FAILURES = (
    b'{"success":false,"files_modified":0,"total_edits":0,"errors":["Empty input"]}',
    b'{"success":false,"files_modified":0,"total_edits":0,"errors":["Invalid JSON"]}',
    b'{"success":false,"files_modified":0,"total_edits":0,"errors":["Missing edits array"]}',
)
_BATCH_OUT_OF_MEMORY = (
    b'{"success":false,"files_modified":0,"total_edits":0,"errors":["Out of memory"]}'
)


def _last_error_text() -> str:
    return _native.take_text(_lib.grep_last_error()).decode("utf-8", "replace")


def _failure(filename: Optional[StrPath] = None) -> TandrelGrepError:
    shown = os.fspath(filename) if filename is not None else None
    return error_from_message(_last_error_text(), shown)


def _path(value: StrPath, what: str = "path") -> bytes:
    raw = os.fsencode(os.fspath(value))
    if b"\0" in raw:
        raise ValueError(f"embedded null byte in {what}")
    return raw


def _text(value: Union[str, bytes], what: str) -> bytes:
    if isinstance(value, str):
        # surrogateescape gives back the bytes that read_lines decoded the
        # same way, so a read-modify-write keeps bytes that are not UTF-8.
        raw = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        raw = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in raw:
        raise ValueError(f"embedded null byte in {what}")
    return raw


def _line_number(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"{what} ({value}) does not fit in 32 bits")
    return value


def _glob_list(value: Globs, what: str) -> List[str]:
    # Always sent as an array, so a glob may hold a comma, a space or a
    # semicolon; a str is one glob, not a separated list.
    globs = [value] if isinstance(value, str) else list(value)
    for glob in globs:
        if not isinstance(glob, str):
            raise TypeError(f"{what} must hold str globs, not {type(glob).__name__}")
    return globs


def _options(
    regex: bool,
    ignore_case: bool,
    whole_word: bool,
    max_results: int,
    context: int,
    include: Globs,
    exclude: Globs,
    exclude_dirs: Globs,
    extra: Mapping[str, Any],
) -> Optional[bytes]:
    options: Dict[str, Any] = {}
    # Only what differs from the library's defaults is written.
    if regex:
        options["regex"] = True
    if ignore_case:
        options["ignore_case"] = True
    if whole_word:
        options["whole_word"] = True
    if _line_number(max_results, "max_results"):
        options["max_results"] = max_results
    if _line_number(context, "context"):
        options["context_lines"] = context
    for key, value in (
        ("include_globs", include),
        ("exclude_globs", exclude),
        ("exclude_dirs", exclude_dirs),
    ):
        globs = _glob_list(value, key)
        if globs:
            options[key] = globs
    options.update(extra)
    if not options:
        return None
    return _json_text(options, "options")


def _json_text(value: Any, what: str) -> bytes:
    def convert(obj: Any) -> Any:
        if isinstance(obj, (os.PathLike, bytes)):
            return os.fsdecode(os.fspath(obj))
        if isinstance(obj, Edit):
            return obj.to_json()
        if isinstance(obj, (tuple, set, frozenset)):
            return list(obj)
        raise TypeError(f"{what}: cannot write {type(obj).__name__} as JSON")

    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), default=convert)
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as exc:
        raise ValueError(
            f"{what} hold text that is not valid UTF-8 (such as a file name that is not),"
            " which the library's JSON cannot carry"
        ) from exc


SearchArgs = Tuple[bytes, bytes, Optional[bytes]]


def _engine_options(engine: Optional[str], multiline: bool, extra: Mapping[str, Any]) -> Mapping[str, Any]:
    """``extra`` with the options "engine" and "multiline" when they are set."""
    if engine is None and not multiline:
        return extra
    if engine is not None and not isinstance(engine, str):
        raise TypeError(f"engine must be a str ('re2', 'pcre2' or 'auto'), not {type(engine).__name__}")
    merged = dict(extra)
    if engine is not None:
        merged["engine"] = engine
    if multiline:
        merged["multiline"] = True
    return merged


def _search_args(
    root: StrPath,
    pattern: Union[str, bytes],
    regex: bool,
    ignore_case: bool,
    whole_word: bool,
    max_results: int,
    context: int,
    include: Globs,
    exclude: Globs,
    exclude_dirs: Globs,
    extra: Mapping[str, Any],
) -> SearchArgs:
    return (
        _path(root, "root"),
        _text(pattern, "pattern"),
        _options(
            regex, ignore_case, whole_word, max_results, context, include, exclude, exclude_dirs, extra
        ),
    )


def search(
    root: StrPath,
    pattern: Union[str, bytes],
    *,
    regex: bool = False,
    ignore_case: bool = False,
    whole_word: bool = False,
    max_results: int = 0,
    context: int = 0,
    include: Globs = (),
    exclude: Globs = (),
    exclude_dirs: Globs = (),
    engine: Optional[str] = None,
    multiline: bool = False,
    **extra: Any,
) -> SearchReport:
    """Searches ``root`` (a file, or a directory walked recursively) for
    ``pattern`` and returns every match at once.

    ``pattern`` is a literal, or with ``regex=True`` a pattern of the
    library's own language, or with ``engine`` a full regular expression:
    ``"re2"`` (RE2's syntax, linear time), ``"pcre2"`` (look-around,
    back-references) or ``"auto"`` (RE2 unless only PCRE2 takes it); an
    invalid one raises :class:`TandrelGrepError` with the engine's reason
    ("Invalid pattern: ... at offset N") before any file is read.
    ``multiline=True`` (with an engine) lets a match span lines; its
    :class:`Match` then carries ``end_line`` and ``end_col`` in ``extra``. ``max_results`` > 0 stops the search after that
    many matching lines; ``context`` > 0 reports that many lines on each side
    of a match. ``include``, ``exclude`` (file base names) and
    ``exclude_dirs`` (directory names) are globs, used only when ``root`` is a
    directory. Further keyword arguments are written into the options JSON
    unchanged, for options this signature does not name.

    Raises :class:`TandrelGrepError` when the library answers with its error
    document (invalid options). Bytes of a line or a path that are not valid
    UTF-8 come back as U+FFFD, one for each maximal invalid sequence; columns
    stay byte columns of the line in the file. A ``root`` that does not
    exist is not an error for the library: the report is empty.
    """
    args = _search_args(
        root, pattern, regex, ignore_case, whole_word, max_results, context, include, exclude,
        exclude_dirs, _engine_options(engine, multiline, extra),
    )
    raw = _native.take_text(_lib.grep_search_json(*args))
    if not raw:
        raise TandrelGrepError(_last_error_text() or "Out of memory")
    doc = json.loads(raw)
    if "error" in doc:
        # The last-error text is the uncut form of the document's message.
        message = _last_error_text() or doc["error"]
        raise error_from_message(message)
    return SearchReport.from_json(doc)


def stream(
    root: StrPath,
    pattern: Union[str, bytes],
    on_match: Optional[Callable[[Match], Any]],
    *,
    regex: bool = False,
    ignore_case: bool = False,
    whole_word: bool = False,
    max_results: int = 0,
    context: int = 0,
    include: Globs = (),
    exclude: Globs = (),
    exclude_dirs: Globs = (),
    engine: Optional[str] = None,
    multiline: bool = False,
    **extra: Any,
) -> int:
    """The search of :func:`search`, calling ``on_match`` with each
    :class:`Match` as it is found, on this thread; returns the number of
    matching lines (``on_match=None`` only counts).

    Text that is not valid UTF-8 is delivered as in :func:`search`. When
    ``on_match`` raises, the library cannot be stopped: the search runs to
    its end, the further matches are dropped, and the
    exception is raised again from here once the search has returned.
    """
    args = _search_args(
        root, pattern, regex, ignore_case, whole_word, max_results, context, include, exclude,
        exclude_dirs, _engine_options(engine, multiline, extra),
    )
    if on_match is None:
        count = int(_lib.grep_search_stream(*args, _native.NO_CALLBACK))
        if count < 0:
            raise _failure()
        return count
    receive = on_match

    # The callback type carries no pointer of the host's, so the state of
    # this call lives in this closure: nested calls and other threads each
    # get their own trampoline.
    raised: List[BaseException] = []

    def trampoline(text: Optional[bytes]) -> None:
        if raised:
            return
        try:
            receive(Match.from_json(json.loads(text or b"")))
        except BaseException as exc:  # ctypes would print it and go on
            raised.append(exc)

    callback = _native.STREAM_CALLBACK(trampoline)
    count = int(_lib.grep_search_stream(*args, callback))
    if count < 0:
        raise _failure()
    if raised:
        raise raised.pop()
    return count


def iter_matches(
    root: StrPath,
    pattern: Union[str, bytes],
    *,
    regex: bool = False,
    ignore_case: bool = False,
    whole_word: bool = False,
    max_results: int = 0,
    context: int = 0,
    include: Globs = (),
    exclude: Globs = (),
    exclude_dirs: Globs = (),
    engine: Optional[str] = None,
    multiline: bool = False,
    **extra: Any,
) -> Generator[Match, None, int]:
    """The matches of :func:`stream` as a generator, yielded while the search
    runs; the generator's return value is the match count.

    The search starts at the first ``next()``, on a worker thread, and waits
    when the consumer falls behind; the generator may be resumed on any
    thread. A generator closed or dropped early, or still open when the
    interpreter exits, cannot stop it: the search then runs to its end in the
    background with its matches discarded, and the interpreter waits for it
    at exit (``max_results`` bounds that work).
    """
    args = _search_args(
        root, pattern, regex, ignore_case, whole_word, max_results, context, include, exclude,
        exclude_dirs, _engine_options(engine, multiline, extra),
    )
    return _iterate(args)


_END = object()


def _iterate(args: SearchArgs) -> Generator[Match, None, int]:
    pending: "queue.Queue[Any]" = queue.Queue(maxsize=256)
    abandoned = threading.Event()
    main = threading.main_thread()
    # The thread that last resumed the generator.
    consumer = [threading.current_thread()]

    def wanted() -> bool:
        # A generator dropped or closed takes no more; nor does one whose
        # consumer ended once the main thread has ended too (the interpreter
        # is exiting). Otherwise another thread may still resume it, even
        # after the thread that started it has ended.
        if abandoned.is_set():
            return False
        return main.is_alive() or consumer[0].is_alive()

    def put(item: Any) -> None:
        while wanted():
            try:
                pending.put(item, timeout=0.05)
                return
            except queue.Full:
                pass

    def deliver(text: Optional[bytes]) -> None:
        if not abandoned.is_set():
            put(text or b"")

    def work() -> None:
        callback = _native.STREAM_CALLBACK(deliver)
        outcome: Tuple[int, str]
        try:
            count = _lib.grep_search_stream(*args, callback)
            # The last-error text is this worker thread's own.
            outcome = (count, _last_error_text() if count < 0 else "")
        except BaseException as exc:  # pragma: no cover - ctypes argument errors
            outcome = (-1, f"{type(exc).__name__}: {exc}")
        put(_END)
        put(outcome)

    # Not a daemon: a daemon thread that wants the interpreter at exit is
    # ended on the spot, which must not happen inside the library's frames.
    worker = threading.Thread(target=work, name="tandrel-grep-iter")
    worker.start()
    try:
        while True:
            consumer[0] = threading.current_thread()
            item = pending.get()
            if item is _END:
                break
            yield Match.from_json(json.loads(item))
        consumer[0] = threading.current_thread()
        count, message = pending.get()
        if count < 0:
            raise error_from_message(message)
        return int(count)
    finally:
        abandoned.set()


def replace_lines(path: StrPath, start: int, end: int, text: Union[str, bytes]) -> None:
    """Replaces lines ``start``..``end`` (1-based, inclusive) by the lines of
    ``text``; "" deletes them and ``end`` below ``start`` inserts before
    ``start``, as the library does. The file keeps its encoding, byte-order
    mark and dominant line ending, and ends with a line break."""
    raw_path = _path(path)
    start, end = _line_number(start, "start"), _line_number(end, "end")
    if _lib.grep_replace_lines(raw_path, start, end, _text(text, "text")) != 0:
        raise _failure(path)


def insert_lines(path: StrPath, before: int, text: Union[str, bytes]) -> None:
    """Inserts the lines of ``text`` before line ``before``; 1 (or less)
    inserts at the top, one past the last line appends."""
    before = max(_line_number(before, "before"), 1)
    replace_lines(path, before, before - 1, text)


def delete_lines(path: StrPath, start: int, end: int) -> None:
    """Deletes lines ``start``..``end`` (1-based, inclusive)."""
    if _line_number(end, "end") < _line_number(start, "start"):
        raise ValueError(f"end ({end}) must not be below start ({start})")
    replace_lines(path, start, end, "")


def batch(edits: Union[Iterable[EditLike], Mapping[str, Any], str, bytes]) -> BatchReport:
    """Applies many edits over many files: :class:`Edit` records or dicts
    with the members of a batch item ("file" or "file_path", "start_line",
    "end_line", "new_text"); or the object form ``{"edits": [...]}``; or a
    ready JSON text of instructions, passed as it is.

    Edits are grouped per file; each file is changed all or nothing, and
    independently of the others: the files that failed are listed in the
    report's ``errors`` (and left untouched), not raised. Instructions the
    library cannot read at all raise :class:`TandrelGrepError`.
    """
    if isinstance(edits, str):
        instructions = _text(edits, "instructions")
    elif isinstance(edits, (bytes, bytearray)):
        instructions = bytes(edits)
    elif isinstance(edits, Mapping):  # the object form, {"edits": [...]}
        instructions = _json_text(dict(edits), "edits")
    else:
        instructions = _json_text(list(edits), "edits")
    raw = _native.take_text(_lib.grep_batch_replace_json(instructions))
    if raw in _BATCH_INPUT_FAILURES:
        raise _failure()
    if raw == _BATCH_OUT_OF_MEMORY or not raw:
        raise TandrelGrepError("Out of memory")
    return BatchReport.from_json(json.loads(raw))


def read_lines(path: StrPath, start: int = 0, end: int = 0) -> str:
    """Lines ``start``..``end`` of the file, each as "N: text\\n"; a bound of
    0 or less is absent (``start`` <= 0 reads the whole file, ``end`` <= 0
    reads to the end). Bytes that are not UTF-8 come back as surrogate
    escapes, which :func:`replace_lines` writes back unchanged."""
    raw_path = _path(path)
    start, end = _line_number(start, "start"), _line_number(end, "end")
    may_be_empty = start <= 0 and raw_path != b""
    if may_be_empty:
        # Only a file without lines gives an empty excerpt with success; the
        # known message set here tells it from a failure.
        _lib.grep_read_lines(None, 0, 0)
    raw = _native.take_text(_lib.grep_read_lines(raw_path, start, end))
    if not raw and not (
        may_be_empty and _native.take_text(_lib.grep_last_error()) == _READ_SENTINEL
    ):
        raise _failure(path)
    return raw.decode("utf-8", "surrogateescape")


def version() -> str:
    """The library's version text, such as "1.0.0"."""
    return _native.take_text(_lib.grep_version()).decode("ascii")
