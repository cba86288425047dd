"""Line edits, batches and excerpts, and their failures as exceptions."""

from __future__ import annotations

import errno
import os
import pickle
from pathlib import Path
from typing import Any, Callable, Optional, Type

import pytest

import tandrel_grep as tg


@pytest.fixture
def lines(tmp_path: Path) -> Path:
    path = tmp_path / "f.txt"
    path.write_bytes(b"one\r\ntwo\r\nthree\r\n")
    return path


@pytest.mark.parametrize(
    "edit, expected",
    [
        (lambda p: tg.replace_lines(p, 2, 2, "TWO\nTWO and a half"), b"one\r\nTWO\r\nTWO and a half\r\nthree\r\n"),
        (lambda p: tg.replace_lines(p, 3, 2, b"between"), b"one\r\ntwo\r\nbetween\r\nthree\r\n"),
        (lambda p: tg.insert_lines(p, 1, "zero\n"), b"zero\r\none\r\ntwo\r\nthree\r\n"),
        (lambda p: tg.insert_lines(p, -5, "top"), b"top\r\none\r\ntwo\r\nthree\r\n"),
        (lambda p: tg.insert_lines(p, 4, "four"), b"one\r\ntwo\r\nthree\r\nfour\r\n"),
        (lambda p: tg.delete_lines(p, 1, 2), b"three\r\n"),
        (lambda p: tg.delete_lines(os.fsencode(p), 3, 99), b"one\r\ntwo\r\n"),
    ],
)
def test_single_edits_keep_the_line_ending(lines: Path, edit: Callable[[Path], None], expected: bytes) -> None:
    assert edit(lines) is None
    assert lines.read_bytes() == expected


def test_utf16_file_keeps_its_encoding(tmp_path: Path) -> None:
    path = tmp_path / "u16.txt"
    path.write_bytes("\ufeffäpfel\nbirne\n".encode("utf-16-le"))
    tg.replace_lines(path, 2, 2, "kirsche")
    assert path.read_bytes() == "\ufeffäpfel\nkirsche\n".encode("utf-16-le")
    assert tg.read_lines(path) == "1: äpfel\n2: kirsche\n"


def test_read_lines_ranges(lines: Path, tmp_path: Path) -> None:
    assert tg.read_lines(lines) == "1: one\n2: two\n3: three\n"
    assert tg.read_lines(lines, 2) == "2: two\n3: three\n"
    assert tg.read_lines(lines, 2, 2) == "2: two\n"
    assert tg.read_lines(lines, 0, 1) == "1: one\n2: two\n3: three\n"
    (tmp_path / "empty.txt").write_bytes(b"")
    # An empty excerpt that is no failure, even right after a failure.
    with pytest.raises(FileNotFoundError):
        tg.read_lines(tmp_path / "absent")
    assert tg.read_lines(tmp_path / "empty.txt") == ""


def test_bytes_that_are_not_utf8_survive_a_read_and_a_write(tmp_path: Path) -> None:
    name = os.fsencode(tmp_path) + b"/caf\xe9.txt"
    with open(name, "wb") as f:
        f.write(b"caf\xe9\nnext\n")
    excerpt = tg.read_lines(name, 1, 1)
    assert excerpt == "1: caf\udce9\n"
    tg.replace_lines(name, 2, 2, excerpt[3:].upper())
    with open(name, "rb") as f:
        assert f.read() == b"caf\xe9\nCAF\xe9\n"


def test_batch_of_records_dicts_and_text(tmp_path: Path) -> None:
    a, b = tmp_path / "a.txt", tmp_path / "b.txt"
    a.write_bytes(b"1\n2\n3\n")
    b.write_bytes(b"x\n")
    report = tg.batch(
        [
            tg.Edit(a, 3, 3, "three"),
            {"file_path": str(a), "start_line": 1},  # deletes line 1
            tg.Edit(os.fsencode(b), 2, 1, "y"),
        ]
    )
    assert report == tg.BatchReport(success=True, files_modified=2, total_edits=3, errors=[])
    assert (a.read_bytes(), b.read_bytes()) == (b"2\nthree\n", b"x\ny\n")
    text = '{"edits":[{"file":"%s","start_line":1,"end_line":1,"new_text":"X"}]}' % b
    assert tg.batch(text).files_modified == 1 and b.read_bytes() == b"X\ny\n"
    assert tg.batch({"edits": [tg.Edit(b, 1, 1, "Y")], "ignored": 1}).files_modified == 1
    assert b.read_bytes() == b"Y\ny\n"
    assert tg.batch([]) == tg.BatchReport(True, 0, 0, [])


def test_batch_file_failures_are_reported_not_raised(tmp_path: Path) -> None:
    a = tmp_path / "a.txt"
    a.write_bytes(b"1\n2\n3\n")
    missing = tmp_path / "missing.txt"
    report = tg.batch([tg.Edit(a, 1, 2, "x"), tg.Edit(a, 2, 3, "y"), tg.Edit(missing, 1, 1, "z")])
    assert not report.success and (report.files_modified, report.total_edits) == (0, 3)
    assert report.errors == [
        f"{a}: Overlapping edit ranges in '{a}': lines 1-2 and 2-3",
        f"{missing}: Cannot open file '{missing}': No such file or directory",
    ]
    assert a.read_bytes() == b"1\n2\n3\n" and not missing.exists()


@pytest.mark.parametrize(
    "instructions, message",
    [
        ("", "Empty batch instructions JSON"),
        ('[{"file": "a",}]', "Invalid JSON in batch instructions"),
        (b'{"edit": []}', "Expected 'edits' array in JSON"),
    ],
)
def test_batch_instructions_the_library_cannot_read(instructions: Any, message: str) -> None:
    with pytest.raises(tg.TandrelGrepError) as info:
        tg.batch(instructions)
    assert str(info.value) == message and not isinstance(info.value, OSError)


@pytest.mark.parametrize(
    "call, cls, errno_value, message",
    [
        (lambda d: tg.read_lines(d / "absent"), FileNotFoundError, errno.ENOENT,
         "Cannot open file '{d}/absent': No such file or directory"),
        (lambda d: tg.read_lines(os.fsencode(d)), IsADirectoryError, errno.EISDIR,
         "Cannot open file '{d}': Is a directory"),
        (lambda d: tg.replace_lines(d / "absent", 1, 1, "x"), FileNotFoundError, errno.ENOENT,
         "Cannot open file '{d}/absent': No such file or directory"),
        (lambda d: tg.delete_lines(d, 1, 1), IsADirectoryError, errno.EISDIR,
         "Cannot open file '{d}': Is a directory"),
        (lambda d: tg.read_lines(d / "f.txt", 4), None, None, "File has only 3 lines, requested start at line 4"),
        (lambda d: tg.read_lines(d / "f.txt", 3, 2), None, None, "start_line (3) must be <= end_line (2)"),
        (lambda d: tg.read_lines(""), None, None, "Missing file_path"),
        (lambda d: tg.replace_lines("", 1, 1, "x"), None, None, "Missing file_path"),
    ],
)
def test_failures_raise_the_library_message(
    lines: Path, call: Callable[[Path], Any], cls: Optional[Type[OSError]], errno_value: Optional[int], message: str
) -> None:
    folder = lines.parent
    with pytest.raises(tg.TandrelGrepError) as info:
        call(folder)
    exc = info.value
    assert str(exc) == exc.message == message.format(d=folder)
    if cls is None:
        assert not isinstance(exc, OSError)
    else:
        assert isinstance(exc, cls) and isinstance(exc, tg.TandrelGrepFileError)
        assert exc.errno == errno_value and exc.strerror == os.strerror(errno_value)
        assert exc.filename is not None
    copy = pickle.loads(pickle.dumps(exc))
    assert (type(copy), str(copy)) == (type(exc), str(exc))
    assert lines.read_bytes() == b"one\r\ntwo\r\nthree\r\n"


def test_file_errors_keep_the_callers_path(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError) as info:
        tg.read_lines(os.fsencode(tmp_path / "absent"))
    assert info.value.filename == os.fsencode(tmp_path / "absent")


@pytest.mark.parametrize(
    "call, exc_type",
    [
        (lambda p: tg.read_lines(str(p) + "\0x"), ValueError),
        (lambda p: tg.replace_lines(p, 1, 1, "a\0b"), ValueError),
        (lambda p: tg.replace_lines(p, 2**31, 2**31, "x"), ValueError),
        (lambda p: tg.delete_lines(p, 3, 2), ValueError),
        (lambda p: tg.read_lines(p, "1"), TypeError),  # type: ignore[arg-type]
        (lambda p: tg.replace_lines(p, 1, 1, 5), TypeError),  # type: ignore[arg-type]
        (lambda p: tg.search(p, "x", include=[1]), TypeError),  # type: ignore[list-item]
        (lambda p: tg.batch([tg.Edit(p, 1, 1, "\udcff")]), ValueError),
        (lambda p: tg.batch([{"file": object()}]), TypeError),
    ],
)
def test_arguments_the_library_would_misread_are_refused(lines: Path, call: Callable[[Path], Any], exc_type: type) -> None:
    # A NUL would cut the C text short and a large number would wrap: both
    # are refused before the library is called, and the file stays as it is.
    with pytest.raises(exc_type):
        call(lines)
    assert lines.read_bytes() == b"one\r\ntwo\r\nthree\r\n"


@pytest.mark.parametrize(
    "edits, message",
    [
        ([42], r"edits\[0\] must be an Edit or a mapping, not int"),
        ([("a.c", 1, 0, "x")], r"edits\[0\] must be an Edit or a mapping, not tuple"),
        ([{"file": "a.c"}, "a.c"], r"edits\[1\] must be an Edit or a mapping, not str"),
        ({"edits": [None]}, r"edits\[0\] must be an Edit or a mapping, not NoneType"),
        ([tg.Edit("a.c", "1", 1, "x")], r"edits\[0\].start_line must be an int, not str"),
        ([tg.Edit("a.c", 1, True, "x")], r"edits\[0\].end_line must be an int, not bool"),
        ([tg.Edit("a.c", 1, 1, b"x")], r"edits\[0\].new_text must be a str, not bytes"),
    ],
)
def test_batch_items_of_the_wrong_type_raise(tmp_path: Path, edits: Any, message: str) -> None:
    with pytest.raises(TypeError, match=message):
        tg.batch(edits)


def test_replace_text_once_or_refused(tmp_path: Path) -> None:
    path = tmp_path / "t.txt"
    path.write_bytes(b"a = 1\r\nb = 2\r\na = 3\r\n")
    tg.replace_text(path, "b = 2\na", "B = 2\nA")
    assert path.read_bytes() == b"a = 1\r\nB = 2\r\nA = 3\r\n"
    with pytest.raises(tg.TandrelGrepError, match="'old_text' occurs 3 times in"):
        tg.replace_text(path, " = ", ":")
    assert path.read_bytes() == b"a = 1\r\nB = 2\r\nA = 3\r\n"
    tg.replace_text(path, " = ", ":", occurrence=2)
    tg.replace_text(path, " = ", "=", all=True)
    assert path.read_bytes() == b"a=1\r\nB:2\r\nA=3\r\n"


def test_sub_previews_then_writes_and_undoes(tmp_path: Path) -> None:
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.py").write_text("x = old_name(1)\nold_name = 2\n")
    (tmp_path / "b.py").write_text("print(old_name)\n")
    before = {p: p.read_bytes() for p in tmp_path.rglob("*.py")}
    diff = tg.sub(tmp_path, r"old_(\w+)", "new_$1", engine="re2")
    assert isinstance(diff, str) and "\n-x = old_name(1)\n" in diff and "\n+x = new_name(1)\n" in diff
    assert {p: p.read_bytes() for p in before} == before
    with pytest.raises(tg.TandrelGrepError, match="matched 3 times"):
        tg.sub(tmp_path, "old_name", "x", write=True, expect_count=2)
    report = tg.sub(tmp_path, "old_name", "new_name", write=True, expect_count=3, undo=True)
    assert isinstance(report, tg.BatchReport)
    assert (report.files_modified, report.total_edits) == (2, 3)
    assert (tmp_path / "b.py").read_text() == "print(new_name)\n"
    assert report.undo is not None and tg.batch(report.undo).success
    assert {p: p.read_bytes() for p in before} == before


def test_batch_root_members(tmp_path: Path) -> None:
    path = tmp_path / "f.txt"
    path.write_bytes(b"one\ntwo\n")
    report = tg.batch([{"file": str(path), "old_text": "two", "new_text": "2"}], dry_run=True)
    assert report.files_modified == 0 and report.files and report.files[0]["diff"].endswith("-two\n+2\n")
    assert path.read_bytes() == b"one\ntwo\n"
    outside = tmp_path.parent / (tmp_path.name + "-outside.txt")
    outside.write_bytes(b"two\n")
    try:
        report = tg.batch(
            [{"file": str(path), "old_text": "two", "new_text": "2"}, {"file": str(outside), "old_text": "two", "new_text": "2"}],
            atomic=True,
            within=tmp_path,
        )
        assert not report.success and report.files_modified == 0 and "is outside" in report.errors[0]
        assert path.read_bytes() == b"one\ntwo\n" and outside.read_bytes() == b"two\n"
    finally:
        outside.unlink()
