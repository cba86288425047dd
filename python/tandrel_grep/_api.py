"""The API: one function per export of the library, in Python terms."""

from __future__ import annotations

import ctypes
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
    Sequence,
    Tuple,
    Union,
)

from . import _native
from ._errors import TandrelGrepError, TandrelGrepTimeout, error_from_message
from ._types import BatchReport, Edit, Match, SearchError, SearchReport, StrPath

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


def _flag(value: bool, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{what} must be a bool, not {type(value).__name__}")
    return value


def _globs(value: Globs, what: str) -> Union[str, List[str]]:
    # A str goes to the library as it is, which reads it as the options text
    # reads one: globs separated by spaces and commas. Any other iterable is
    # one glob per item, sent as an array, so a glob may hold a comma.
    if isinstance(value, str):
        return value
    if isinstance(value, (bytes, bytearray)):
        raise TypeError(f"{what} must be a str or an iterable of str globs, not bytes")
    globs = list(value)
    for glob in globs:
        if not isinstance(glob, str):
            raise TypeError(f"{what} must hold str globs, not {type(glob).__name__}")
    return globs


class _Questions:
    """The keywords of grep's other questions (invert, line_match, patterns,
    ...), checked and written as the library's options of those names."""

    def __init__(
        self,
        invert: bool,
        line_match: bool,
        patterns: Optional[Sequence[Union[str, bytes]]],
        max_per_file: int,
        files_without_match: bool,
        max_depth: Optional[int],
        max_filesize: Optional[int],
        follow_links: bool,
        binary: Optional[str],
        types: Iterable[str],
        types_not: Iterable[str],
        report_errors: bool,
    ) -> None:
        members: Dict[str, Any] = {}
        for key, flag in (
            ("invert", invert),
            ("line_match", line_match),
            ("files_without_match", files_without_match),
            ("report_errors", report_errors),
        ):
            if _flag(flag, key):
                members[key] = True
        if not _flag(follow_links, "follow_links"):
            members["follow_links"] = False
        if _line_number(max_per_file, "max_per_file"):
            members["max_per_file"] = max_per_file
        for key, limit in (("max_depth", max_depth), ("max_filesize", max_filesize)):
            if limit is not None:
                if not isinstance(limit, int) or isinstance(limit, bool):
                    raise TypeError(f"{key} must be an int or None, not {type(limit).__name__}")
                members[key] = limit
        if patterns is not None:
            if isinstance(patterns, (str, bytes)):
                raise TypeError("patterns must be a sequence of patterns, not a single str")
            members["patterns"] = [_text(p, "patterns").decode("utf-8", "surrogateescape") for p in patterns]
        if binary is not None:
            if not isinstance(binary, str):
                raise TypeError(f"binary must be a str ('text'), not {type(binary).__name__}")
            members["binary"] = binary
        for key, names in (("types", types), ("types_not", types_not)):
            listed = list(names) if not isinstance(names, str) else [names]
            for name in listed:
                if not isinstance(name, str):
                    raise TypeError(f"{key} must hold str type names, not {type(name).__name__}")
            if listed:
                members[key] = listed
        self.members = members
        self.report_errors = bool(report_errors)


class _SearchOptions:
    """The keyword arguments of search, stream and iter_matches, checked."""

    def __init__(
        self,
        regex: bool,
        ignore_case: bool,
        whole_word: bool,
        max_results: int,
        context: int,
        include: Globs,
        exclude: Globs,
        exclude_dirs: Globs,
        submatches: bool,
        gitignore: bool,
        hidden: bool,
        builtin_excludes: bool,
        timeout_ms: int,
        threads: int,
        engine: Optional[str],
        multiline: bool,
        questions: "_Questions",
        options: Optional[Mapping[str, Any]],
    ) -> None:
        members: Dict[str, Any] = {}
        # Only what differs from the library's defaults is written.
        for key, flag in (
            ("regex", regex),
            ("ignore_case", ignore_case),
            ("whole_word", whole_word),
            ("submatches", submatches),
            ("gitignore", gitignore),
            ("hidden", hidden),
            ("multiline", multiline),
        ):
            if _flag(flag, key):
                members[key] = True
        if not _flag(builtin_excludes, "builtin_excludes"):
            members["builtin_excludes"] = False
        for key, number in (
            ("max_results", max_results),
            ("context_lines", context),
            ("timeout_ms", timeout_ms),
            ("threads", threads),
        ):
            if _line_number(number, "context" if key == "context_lines" else key):
                members[key] = number
        for key, globs in (
            ("include_globs", include),
            ("exclude_globs", exclude),
            ("exclude_dirs", exclude_dirs),
        ):
            listed = _globs(globs, key)
            if listed:
                members[key] = listed
        if engine is not None:
            if not isinstance(engine, str):
                raise TypeError(f"engine must be a str ('re2', 'pcre2' or 'auto'), not {type(engine).__name__}")
            members["engine"] = engine
        members.update(questions.members)
        self.report_errors = questions.report_errors
        if options is not None:
            if not isinstance(options, Mapping):
                raise TypeError(f"options must be a mapping, not {type(options).__name__}")
            for key in options:
                if not isinstance(key, str):
                    raise TypeError(f"options keys must be str, not {type(key).__name__}")
            # The explicit mapping is written as it is, over the keywords.
            members.update(options)
        self.members = members
        budget = members.get("timeout_ms")
        self.timed = isinstance(budget, int) and not isinstance(budget, bool) and budget > 0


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
# How long the caller's thread sleeps between looks at a search on a worker
# thread: Python runs a Ctrl-C handler only between bytecodes, never while
# a thread is inside a foreign call.
_POLL_SECONDS = 0.05
# What a stopped search's caller waits for its worker at most: the library
# looks at the stop descriptor every few milliseconds, so this bound only
# matters when the caller gave a "cancel_fd" of its own in ``options``.
_JOIN_SECONDS = 1.0


class _Stopper:
    """The descriptor a search is given as its "cancel_fd": made readable to
    stop the search. Closed by the search's worker once the library has
    returned, never while it may still look at it (the number could be
    reused by then); the lock keeps a stop from writing to a closed one."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        # Not inherited by child processes; a stop never blocks.
        self.fd, self._write = os.pipe()
        os.set_blocking(self._write, False)

    def stop(self) -> None:
        with self._lock:
            if self._write < 0:
                return
            try:
                os.write(self._write, b"x")
            except BlockingIOError:  # pragma: no cover - a pipe full of stops
                pass

    def close(self) -> None:
        with self._lock:
            for fd in (self.fd, self._write):
                if fd >= 0:
                    os.close(fd)
            self.fd = self._write = -1


class _Search:
    """One search's arguments, and what to raise when its root is missing."""

    def __init__(self, root: StrPath, pattern: Union[str, bytes], options: _SearchOptions) -> None:
        raw_root = _path(root, "root")
        self._root = raw_root
        self._pattern = _text(pattern, "pattern")
        self._options = _json_text(options.members, "options")
        # A descriptor of the caller's own, in ``options``, is theirs to use.
        self._own_cancel = "cancel_fd" in options.members
        self.timed = options.timed
        self.report_errors = options.report_errors
        # The library takes a root it cannot see for an empty tree; the
        # caller surely meant one that exists. Raised once the library has
        # had its say, so an invalid pattern or option is reported first.
        self.root_error: Optional[TandrelGrepError] = None
        try:
            os.stat(raw_root)
        except OSError as exc:
            if self.report_errors:
                return  # the search reports it among its errors
            message = f"Cannot open file '{os.fsdecode(raw_root)}': {os.strerror(exc.errno or 0)}"
            self.root_error = error_from_message(message, os.fspath(root))

    def start(self) -> Tuple[SearchArgs, _Stopper]:
        """The arguments of the library's call, with the descriptor that
        stops it; the caller's worker closes that once the call returned."""
        stopper = _Stopper()
        options = self._options
        if not self._own_cancel:
            head = b'{"cancel_fd":%d' % stopper.fd
            options = head + (b"}" if options == b"{}" else b"," + options[1:])
        return (self._root, self._pattern, options), stopper


def _text_at(address: Optional[int], length: int) -> str:
    # As the JSON texts have it: each maximal invalid sequence as U+FFFD.
    if not address or not length:
        return ""
    return ctypes.string_at(address, length).decode("utf-8", "replace")


def _match_of(m: "_native.GrepMatch") -> Union[Match, SearchError]:
    # The calls that are not matches ("files_without_match", "report_errors").
    event = m.event if m.size >= _native.GrepMatch.message_length.offset + 8 else _native.EVENT_MATCH
    if event == _native.EVENT_ERROR:
        return SearchError(path=_text_at(m.file, m.file_length), message=_text_at(m.message, m.message_length))
    if event == _native.EVENT_FILE:
        return Match(file=_text_at(m.file, m.file_length), line=0, col=0, text="")
    context = tuple(_text_at(m.context[i].text, m.context[i].length) for i in range(m.context_count))
    extra: Dict[str, Any] = {}
    # "multiline": where the match ends (members a library of this size fills).
    if m.size >= _native.GrepMatch.end_col.offset + 4 and m.end_line > 0:
        extra["end_line"] = m.end_line
        extra["end_col"] = m.end_col
    if m.submatches:
        extra["submatches"] = [
            {"col": m.submatches[i].col, "len": m.submatches[i].len} for i in range(m.submatch_count)
        ]
    return Match(
        file=_text_at(m.file, m.file_length),
        line=m.line,
        col=m.col,
        text=_text_at(m.text, m.text_length),
        context=context,
        extra=extra,
    )


def _wait(worker: threading.Thread, done: threading.Event, stopper: _Stopper) -> None:
    # The wait is on an event, not on the thread: a Thread.join that Ctrl-C
    # interrupts may take the thread for ended while it runs on.
    try:
        while not done.wait(_POLL_SECONDS):
            pass
    except BaseException:
        # Ctrl-C (or another exception in the wait): the search stops and
        # its thread is gone before the exception goes on.
        stopper.stop()
        worker.join(_JOIN_SECONDS)
        raise
    worker.join()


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
    submatches: bool = False,
    gitignore: bool = False,
    hidden: bool = False,
    builtin_excludes: bool = True,
    timeout_ms: int = 0,
    threads: int = 0,
    engine: Optional[str] = None,
    multiline: bool = False,
    invert: bool = False,
    line_match: bool = False,
    patterns: Optional[Sequence[Union[str, bytes]]] = None,
    max_per_file: int = 0,
    files_without_match: bool = False,
    max_depth: Optional[int] = None,
    max_filesize: Optional[int] = None,
    follow_links: bool = True,
    binary: Optional[str] = None,
    types: Iterable[str] = (),
    types_not: Iterable[str] = (),
    report_errors: bool = False,
    options: Optional[Mapping[str, Any]] = None,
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
    :class:`Match` then carries ``end_line`` and ``end_col`` in ``extra``.
    ``max_results`` > 0 stops the search after that many
    matching lines; ``context`` > 0 reports that many lines on each side of
    a match. ``include``, ``exclude`` (file base names) and ``exclude_dirs``
    (directory names) are globs, used only when ``root`` is a directory: a
    list (or any iterable) of str, one glob each, or a str, which the library
    splits at spaces and commas as its options text does (``"*.c *.h"`` is
    two globs). ``submatches``, ``gitignore``, ``hidden``,
    ``builtin_excludes``, ``timeout_ms`` and ``threads`` are the library's
    options of those names. Any other option goes in ``options``, a mapping
    written into the options JSON as it is (over the keywords); a keyword
    this signature does not name is a ``TypeError``, as in any Python call.
    Flags must be ``bool`` and numbers ``int``.

    grep's other questions, the library's options of the same names:
    ``invert`` (the lines that do not match, ``col`` 0), ``line_match``
    (whole lines), ``patterns`` (more patterns, any of which may match),
    ``max_per_file``, ``files_without_match`` (the report's ``files``; the
    stream and :func:`iter_matches` give a :class:`Match` with ``line`` 0 for
    each), ``max_depth`` (0: the root's own files), ``max_filesize``,
    ``follow_links``, ``binary="text"``, ``types`` and ``types_not`` (file
    type names as ripgrep's), and ``report_errors``: what could not be read
    is in the report's ``errors`` (:func:`stream` and :func:`iter_matches`
    call ``on_error`` with each :class:`SearchError`, in its place among the
    matches), and a missing ``root`` is one of them instead of an exception.

    Raises :class:`TandrelGrepError` when the library answers with its error
    document (invalid options), and ``FileNotFoundError`` (a
    :class:`TandrelGrepFileError`) when ``root`` does not exist. A search
    that ``timeout_ms`` cut short returns what it found, with
    ``timed_out`` true. Bytes of a line or a path that are not valid UTF-8
    come back as U+FFFD, one for each maximal invalid sequence; columns stay
    byte columns of the line in the file.

    The search runs on a worker thread while this one waits, so Ctrl-C
    raises ``KeyboardInterrupt`` here at once; the search is stopped and its
    thread joined first (within milliseconds, through the library's
    ``cancel_fd``).
    """
    job = _Search(
        root,
        pattern,
        _SearchOptions(
            regex, ignore_case, whole_word, max_results, context, include, exclude, exclude_dirs,
            submatches, gitignore, hidden, builtin_excludes, timeout_ms, threads, engine, multiline,
            _Questions(invert, line_match, patterns, max_per_file, files_without_match, max_depth,
                       max_filesize, follow_links, binary, types, types_not, report_errors), options,
        ),
    )
    result: List[Tuple[bytes, str]] = []

    args, stopper = job.start()
    done = threading.Event()

    def work() -> None:
        try:
            raw = _native.take_text(_lib.grep_search_json(*args))
            # The last-error text is this worker thread's own.
            result.append((raw, _last_error_text()))
        finally:
            stopper.close()
            done.set()

    worker = threading.Thread(target=work, name="tandrel-grep-search")
    try:
        worker.start()
    except BaseException:
        stopper.close()
        raise
    _wait(worker, done, stopper)
    raw, last_error = result[0]
    if not raw:
        raise TandrelGrepError(last_error or "Out of memory")
    doc = json.loads(raw)
    if "error" in doc:
        # The last-error text is the uncut form of the document's message.
        raise error_from_message(last_error or doc["error"])
    if job.root_error is not None:
        raise job.root_error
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
    submatches: bool = False,
    gitignore: bool = False,
    hidden: bool = False,
    builtin_excludes: bool = True,
    timeout_ms: int = 0,
    threads: int = 0,
    engine: Optional[str] = None,
    multiline: bool = False,
    invert: bool = False,
    line_match: bool = False,
    patterns: Optional[Sequence[Union[str, bytes]]] = None,
    max_per_file: int = 0,
    files_without_match: bool = False,
    max_depth: Optional[int] = None,
    max_filesize: Optional[int] = None,
    follow_links: bool = True,
    binary: Optional[str] = None,
    types: Iterable[str] = (),
    types_not: Iterable[str] = (),
    report_errors: bool = False,
    on_error: Optional[Callable[[SearchError], Any]] = None,
    options: Optional[Mapping[str, Any]] = None,
) -> int:
    """The search of :func:`search` (the same keywords), calling
    ``on_match`` with each :class:`Match` as it is found, on this thread;
    returns the number of matching lines (``on_match=None`` only counts).

    The search runs on a worker thread and hands the matches over to this
    one. When ``on_match`` raises, or Ctrl-C interrupts the wait, the search
    is stopped (within milliseconds, matches ahead or not), its thread
    joined, and the exception propagates from here. A search that ``timeout_ms`` cut short raises
    :class:`TandrelGrepTimeout` (with ``count``) after its matches were
    delivered. Text that is not valid UTF-8 is delivered as in :func:`search`.
    """
    opts = _SearchOptions(
        regex, ignore_case, whole_word, max_results, context, include, exclude, exclude_dirs,
        submatches, gitignore, hidden, builtin_excludes, timeout_ms, threads, engine, multiline,
        _Questions(invert, line_match, patterns, max_per_file, files_without_match, max_depth,
                   max_filesize, follow_links, binary, types, types_not, report_errors), options,
    )
    matches = _iterate(_Search(root, pattern, opts), deliver=on_match is not None or on_error is not None,
                       on_error=on_error)
    try:
        while True:
            try:
                match = next(matches)
            except StopIteration as done:
                return int(done.value)
            if on_match is not None:
                on_match(match)
    finally:
        matches.close()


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
    submatches: bool = False,
    gitignore: bool = False,
    hidden: bool = False,
    builtin_excludes: bool = True,
    timeout_ms: int = 0,
    threads: int = 0,
    engine: Optional[str] = None,
    multiline: bool = False,
    invert: bool = False,
    line_match: bool = False,
    patterns: Optional[Sequence[Union[str, bytes]]] = None,
    max_per_file: int = 0,
    files_without_match: bool = False,
    max_depth: Optional[int] = None,
    max_filesize: Optional[int] = None,
    follow_links: bool = True,
    binary: Optional[str] = None,
    types: Iterable[str] = (),
    types_not: Iterable[str] = (),
    report_errors: bool = False,
    on_error: Optional[Callable[[SearchError], Any]] = None,
    options: Optional[Mapping[str, Any]] = None,
) -> Generator[Match, None, int]:
    """The matches of :func:`stream` as a generator, yielded while the search
    runs; the generator's return value is the match count, and a search
    that ``timeout_ms`` cut short raises :class:`TandrelGrepTimeout` at the
    end instead.

    The search starts at the first ``next()``, on a worker thread, and waits
    when the consumer falls behind; the generator may be resumed on any thread. A
    generator closed, dropped or left by ``break`` (or Ctrl-C in its wait)
    stops the search within milliseconds, whether more matches lie ahead or
    not, and joins its thread; so does one left open when the interpreter
    exits.
    """
    opts = _SearchOptions(
        regex, ignore_case, whole_word, max_results, context, include, exclude, exclude_dirs,
        submatches, gitignore, hidden, builtin_excludes, timeout_ms, threads, engine, multiline,
        _Questions(invert, line_match, patterns, max_per_file, files_without_match, max_depth,
                   max_filesize, follow_links, binary, types, types_not, report_errors), options,
    )
    return _iterate(_Search(root, pattern, opts), on_error=on_error)


_END = object()

# The stop descriptors of generators' searches still running, each with the
# test that its consumer may still resume it once the interpreter exits.
_unwanted_at_exit: Dict[_Stopper, Callable[[], bool]] = {}


def _stop_unwanted() -> None:
    # Before the interpreter waits for its threads: a generator left open
    # that nobody will resume would otherwise keep it waiting to the end of
    # its search.
    for stopper, wanted in list(_unwanted_at_exit.items()):
        if not wanted():
            stopper.stop()


# Run before the wait for non-daemon threads at exit (where the hook exists).
_register_at_exit = getattr(threading, "_register_atexit", None)
if _register_at_exit is not None:
    _register_at_exit(_stop_unwanted)


def _iterate(
    job: _Search, deliver: bool = True, on_error: Optional[Callable[[SearchError], Any]] = None
) -> Generator[Match, None, int]:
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

    def wanted_at_exit() -> bool:
        # The main thread, exiting, resumes nothing more; a thread of the
        # host's own that is still running may.
        return not abandoned.is_set() and consumer[0] is not main and consumer[0].is_alive()

    def put(item: Any) -> bool:
        while wanted():
            try:
                pending.put(item, timeout=_POLL_SECONDS)
                return True
            except queue.Full:
                pass
        return False

    def on_match(match: Any, _user: Any) -> int:
        # Non-zero stops the search; an exception must not unwind into it.
        try:
            if not deliver:
                return 0 if wanted() else 1
            return 0 if put(_match_of(match.contents)) else 1
        except BaseException:  # pragma: no cover - memory errors in the callback
            abandoned.set()
            return 1

    def work() -> None:
        outcome: Tuple[int, str]
        try:
            if job.timed:
                # No call clears the last-error text: a known one set first
                # tells a stop by the time budget from an older message.
                _lib.grep_read_lines(None, 0, 0)
            count = int(_lib.grep_search_each(*args, _native.MATCH_CALLBACK(on_match), None))
            # The last-error text is this worker thread's own.
            outcome = (count, _last_error_text() if count < 0 or job.timed else "")
        except BaseException as exc:  # pragma: no cover - ctypes argument errors
            outcome = (-1, f"{type(exc).__name__}: {exc}")
        finally:
            _unwanted_at_exit.pop(stopper, None)
            stopper.close()
        put(_END)
        put(outcome)

    # Not a daemon: a daemon thread that wants the interpreter at exit is
    # ended on the spot, which must not happen inside the library's frames.
    def take() -> Any:
        # In short waits, so that Ctrl-C is seen while the search runs.
        while True:
            try:
                return pending.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                pass

    args, stopper = job.start()
    worker = threading.Thread(target=work, name="tandrel-grep-iter")
    _unwanted_at_exit[stopper] = wanted_at_exit
    try:
        worker.start()
    except BaseException:
        _unwanted_at_exit.pop(stopper, None)
        stopper.close()
        raise
    try:
        while True:
            consumer[0] = threading.current_thread()
            item = take()
            if item is _END:
                break
            if isinstance(item, SearchError):
                # In walk order, on the consuming thread, as the matches.
                if on_error is not None:
                    on_error(item)
                continue
            yield item
        consumer[0] = threading.current_thread()
        count, message = take()
        if count < 0:
            raise error_from_message(message)
        if job.root_error is not None:
            raise job.root_error
        if job.timed and message.startswith("Search stopped after "):
            raise TandrelGrepTimeout(message, int(count))
        return int(count)
    finally:
        abandoned.set()
        # A search with no match ahead stops too, not only at its next one.
        stopper.stop()
        # A worker waiting for room gives up at once once the queue drains.
        while True:
            try:
                pending.get_nowait()
            except queue.Empty:
                break
        if worker is not threading.current_thread():
            worker.join(_JOIN_SECONDS)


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


def _check_batch_items(items: Iterable[Any]) -> None:
    # The library skips an item that is not an object without a word: a
    # caller's mistake would pass for a batch of no edits.
    for index, item in enumerate(items):
        if isinstance(item, Edit):
            _path(item.file, f"edits[{index}].file")
            _line_number(item.start_line, f"edits[{index}].start_line")
            _line_number(item.end_line, f"edits[{index}].end_line")
            if not isinstance(item.new_text, str):
                raise TypeError(f"edits[{index}].new_text must be a str, not {type(item.new_text).__name__}")
        elif not isinstance(item, Mapping):
            raise TypeError(f"edits[{index}] must be an Edit or a mapping, not {type(item).__name__}")


def batch(
    edits: Union[Iterable[EditLike], Mapping[str, Any], str, bytes],
    *,
    dry_run: bool = False,
    atomic: bool = False,
    undo: bool = False,
    within: Optional[StrPath] = None,
) -> BatchReport:
    """Applies many edits over many files: :class:`Edit` records or dicts
    with the members of a batch item ("file" or "file_path", "start_line",
    "end_line", "new_text", and "old_text", "occurrence", "all" for edits
    anchored on text; or a pattern item, "root", "pattern", "replacement",
    "expect_count" and search options); or the object form
    ``{"edits": [...]}``; or a ready JSON text of instructions, passed as it
    is.

    Edits are grouped per file; each file is changed all or nothing, and
    independently of the others: the files that failed are listed in the
    report's ``errors`` (and left untouched), not raised. Instructions the
    library cannot read at all raise :class:`TandrelGrepError`.

    ``dry_run`` writes nothing and lists each file's unified diff in the
    report's ``files``; ``atomic`` changes all files or none; ``undo`` puts
    a batch text that gives the files back in the report's ``undo``;
    ``within`` refuses every file that does not lie beneath that directory,
    links followed. (With a JSON text, give these as its members instead.)
    """
    root: Dict[str, Any] = {}
    for key, flag in (("dry_run", dry_run), ("atomic", atomic), ("undo", undo)):
        if _flag(flag, key):
            root[key] = True
    if within is not None:
        root["within"] = os.fsdecode(_path(within, "within"))
    if root:
        if isinstance(edits, (str, bytes, bytearray)):
            raise TypeError("give dry_run, atomic, undo and within as members of a JSON text")
        form = dict(edits) if isinstance(edits, Mapping) else {"edits": list(edits)}
        form.update(root)
        edits = form
    if isinstance(edits, str):
        instructions = _text(edits, "instructions")
    elif isinstance(edits, (bytes, bytearray)):
        instructions = bytes(edits)
    elif isinstance(edits, Mapping):  # the object form, {"edits": [...]}
        form = dict(edits)
        if isinstance(form.get("edits"), (list, tuple)):
            _check_batch_items(form["edits"])
        instructions = _json_text(form, "edits")
    else:
        items = list(edits)
        _check_batch_items(items)
        instructions = _json_text(items, "edits")
    raw = _native.take_text(_lib.grep_batch_replace_json(instructions))
    if raw in _BATCH_INPUT_FAILURES:
        raise _failure()
    if raw == _BATCH_OUT_OF_MEMORY or not raw:
        raise TandrelGrepError("Out of memory")
    return BatchReport.from_json(json.loads(raw))


def replace_text(
    path: StrPath,
    old: Union[str, bytes],
    new: Union[str, bytes],
    *,
    occurrence: Optional[int] = None,
    all: bool = False,
) -> None:
    """Replaces the text ``old``, which must occur exactly once in the file
    (or its ``occurrence``-th time, from 1, or every time with ``all``), by
    ``new``. The file's breaks are read as LF, so an LF-only ``old`` finds
    a CR LF file's text; encoding, byte-order mark and line ending are kept
    as every edit keeps them. Raises :class:`TandrelGrepError` naming the
    count when ``old`` is not there as asked, leaving the file untouched."""
    item: Dict[str, Any] = {
        "file": os.fsdecode(_path(path)),
        "old_text": _text(old, "old").decode("utf-8", "surrogateescape"),
        "new_text": _text(new, "new").decode("utf-8", "surrogateescape"),
    }
    if occurrence is not None:
        item["occurrence"] = _line_number(occurrence, "occurrence")
    if _flag(all, "all"):
        item["all"] = True
    report = batch([item])
    if not report.success:
        raise error_from_message(report.errors[0].split(": ", 1)[-1], os.fspath(path))


def sub(
    root: StrPath,
    pattern: Union[str, bytes],
    replacement: Union[str, bytes],
    *,
    write: bool = False,
    expect_count: Optional[int] = None,
    undo: bool = False,
    regex: bool = False,
    engine: Optional[str] = None,
    ignore_case: bool = False,
    whole_word: bool = False,
    include: Globs = (),
    exclude: Globs = (),
    exclude_dirs: Globs = (),
    gitignore: bool = False,
    hidden: bool = False,
) -> Union[str, BatchReport]:
    """Replaces every match of ``pattern`` in the file or tree ``root``, as
    the same search would find them. ``$1``, ``${name}`` and ``$$`` in
    ``replacement`` name groups with an ``engine``; it is literal otherwise.

    Without ``write``: nothing is written and the unified diff of what would
    change comes back (``patch -p1`` applies it). With ``write``: all files
    or none are changed, and the batch report comes back (``undo`` puts a
    batch that gives them back in its ``undo``). ``expect_count`` refuses the
    whole replacement unless exactly that many matches were found; a refusal
    raises :class:`TandrelGrepError`."""
    item: Dict[str, Any] = {
        "root": os.fsdecode(_path(root, "root")),
        "pattern": _text(pattern, "pattern").decode("utf-8", "surrogateescape"),
        "replacement": _text(replacement, "replacement").decode("utf-8", "surrogateescape"),
    }
    if expect_count is not None:
        item["expect_count"] = _line_number(expect_count, "expect_count")
    for key, flag in (
        ("regex", regex),
        ("ignore_case", ignore_case),
        ("whole_word", whole_word),
        ("gitignore", gitignore),
        ("hidden", hidden),
    ):
        if _flag(flag, key):
            item[key] = True
    if engine is not None:
        item["engine"] = engine
    for key, globs in (("include_globs", include), ("exclude_globs", exclude), ("exclude_dirs", exclude_dirs)):
        listed = _globs(globs, key)
        if listed:
            item[key] = listed
    if not _flag(write, "write"):
        report = batch([item], dry_run=True)
        if not report.success:
            raise error_from_message(report.errors[0].split(": ", 1)[-1], os.fspath(root))
        return "".join(f["diff"] for f in report.files or [])
    report = batch([item], atomic=True, undo=undo)
    if not report.success:
        raise error_from_message(report.errors[0].split(": ", 1)[-1], os.fspath(root))
    return report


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
