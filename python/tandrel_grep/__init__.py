"""tandrel_grep: grep-style search, line edits and numbered excerpts over
project trees, through libtandrel-grep.

Every function may be called from many threads at once (the searches run
the library on a worker thread of their own, so that Ctrl-C is seen while
they run, and call ``on_match`` on the calling thread): the library
keeps its results and its last-error text per thread, and each result is
copied before the call returns. A search given ``threads=N`` also scans on up
to N worker threads inside the call, with the same results in the same order,
and still calls ``on_match`` on the calling thread. Edits of one file, from
any thread or process, take turns under the library's file lock.

Paths are ``str``, ``bytes`` or ``os.PathLike``. Failures raise
:class:`TandrelGrepError`, whose text is the library's own message; a failure
to read or write a file raises :class:`TandrelGrepFileError`, which is also an
``OSError`` (a ``FileNotFoundError`` for a missing file, and so on).
"""

from ._api import (
    LIBRARY_PATH,
    batch,
    delete_lines,
    insert_lines,
    iter_matches,
    read_lines,
    replace_lines,
    replace_text,
    search,
    stream,
    sub,
    version,
)
from ._errors import TandrelGrepError, TandrelGrepFileError, TandrelGrepTimeout
from ._types import BatchReport, Edit, Match, SearchError, SearchReport

__version__ = "1.0.0"

__all__ = [
    "BatchReport",
    "Edit",
    "LIBRARY_PATH",
    "Match",
    "SearchError",
    "SearchReport",
    "TandrelGrepError",
    "TandrelGrepFileError",
    "TandrelGrepTimeout",
    "batch",
    "delete_lines",
    "insert_lines",
    "iter_matches",
    "read_lines",
    "replace_lines",
    "replace_text",
    "search",
    "stream",
    "sub",
    "version",
]
