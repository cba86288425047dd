"""The records the API returns and the batch edit it accepts."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Tuple, Union

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["Match", "SearchError", "SearchReport", "Edit", "BatchReport", "StrPath"]


@dataclass(frozen=True)
class Match:
    """One matching line.

    ``line`` is 1-based; ``col`` is the 1-based byte column of the first
    occurrence in the line's UTF-8 text. ``context`` holds the lines of the
    context window in file order, the matching line included; it is empty
    without ``context``. ``extra`` keeps any further members of the match
    object that extension options add.
    """

    file: str
    line: int
    col: int
    text: str
    context: Tuple[str, ...] = ()
    extra: Mapping[str, Any] = field(default_factory=dict, compare=False, repr=False)

    @classmethod
    def from_json(cls, obj: Mapping[str, Any]) -> "Match":
        known = ("file", "line", "col", "text", "context")
        return cls(
            file=obj["file"],
            line=obj["line"],
            col=obj["col"],
            text=obj["text"],
            context=tuple(obj.get("context", ())),
            extra={k: v for k, v in obj.items() if k not in known},
        )


@dataclass(frozen=True)
class SearchError:
    """A file or directory a search with ``report_errors=True`` could not
    open, read or walk, with the library's message for it."""

    path: str
    message: str


@dataclass(frozen=True)
class SearchReport:
    """The collected answer of :func:`search`; ``timed_out`` is true when
    ``timeout_ms`` stopped the search (the report holds what was found until
    then). With ``files_without_match=True``, ``files`` lists the files
    searched that hold no match; with ``report_errors=True``, ``errors``
    what could not be read, both in walk order. ``cancelled`` is true when
    a ``cancel_fd`` the caller gave in ``options`` stopped it. ``extra``
    keeps further members."""

    matches: List[Match]
    total_matches: int
    files_searched: int
    duration_ms: int
    timed_out: bool = False
    extra: Mapping[str, Any] = field(default_factory=dict, compare=False, repr=False)
    errors: List[SearchError] = field(default_factory=list)
    files: List[str] = field(default_factory=list)
    cancelled: bool = False

    @classmethod
    def from_json(cls, obj: Mapping[str, Any]) -> "SearchReport":
        known = ("matches", "total_matches", "files_searched", "duration_ms", "timed_out", "errors", "files",
                 "cancelled")
        return cls(
            matches=[Match.from_json(m) for m in obj["matches"]],
            total_matches=obj["total_matches"],
            files_searched=obj["files_searched"],
            duration_ms=obj["duration_ms"],
            timed_out=obj.get("timed_out") is True,
            extra={k: v for k, v in obj.items() if k not in known},
            errors=[SearchError(path=e["path"], message=e["message"]) for e in obj.get("errors", ())],
            files=[f["file"] for f in obj.get("files", ())],
            cancelled=obj.get("cancelled") is True,
        )


@dataclass(frozen=True)
class Edit:
    """One item of a batch: lines ``start_line``..``end_line`` of ``file``
    become the lines of ``new_text``; ``end_line`` below ``start_line``
    inserts before ``start_line``; an empty ``new_text`` deletes."""

    file: StrPath
    start_line: int
    end_line: int
    new_text: str = ""

    def to_json(self) -> Dict[str, Any]:
        return {
            "file": os.fsdecode(os.fspath(self.file)),
            "start_line": self.start_line,
            "end_line": self.end_line,
            "new_text": self.new_text,
        }


@dataclass(frozen=True)
class BatchReport:
    """The answer of :func:`batch`.

    ``errors`` holds one "PATH: MESSAGE" text per file that failed and was
    left untouched; the other files were changed whatever happened to these.
    """

    success: bool
    files_modified: int
    total_edits: int
    errors: List[str]
    #: With ``dry_run``: ``{"file": PATH, "diff": UNIFIED_DIFF}`` per file that would change.
    files: Optional[List[Dict[str, str]]] = None
    #: With ``undo``: a batch text that gives every modified file back.
    undo: Optional[str] = None

    @classmethod
    def from_json(cls, obj: Mapping[str, Any]) -> "BatchReport":
        return cls(
            success=obj["success"],
            files_modified=obj["files_modified"],
            total_edits=obj["total_edits"],
            errors=list(obj["errors"]),
            files=[dict(f) for f in obj["files"]] if "files" in obj else None,
            undo=obj.get("undo"),
        )
