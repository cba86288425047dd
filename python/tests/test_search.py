"""search, stream and iter_matches through the real library."""

from __future__ import annotations

import os
import threading
from pathlib import Path
from typing import Any, Dict, List

import pytest

import tandrel_grep as tg
from conftest import write_tree


def test_package_under_test_is_the_installed_one() -> None:
    source = Path(__file__).resolve().parents[1]
    assert source not in Path(tg.__file__).resolve().parents
    if "TANDREL_GREP_LIBRARY" in os.environ:
        assert tg.LIBRARY_PATH == os.environ["TANDREL_GREP_LIBRARY"]
    assert tg.version() == "1.0.0"


def test_search_report_and_context(tree: Path) -> None:
    report = tg.search(tree / "src", "TODO", context=1)
    assert report == tg.SearchReport(
        matches=[
            tg.Match(
                file=os.path.join(str(tree / "src"), "app.c"),
                line=2,
                col=6,
                text="  // TODO: parse args",
                context=("int main(void) {", "  // TODO: parse args", "  return 0;"),
            )
        ],
        total_matches=1,
        files_searched=2,
        duration_ms=report.duration_ms,
    )
    assert isinstance(report.duration_ms, int) and report.duration_ms >= 0


def _found(report: tg.SearchReport, tree: Path) -> List[str]:
    return [f"{os.path.relpath(m.file, tree)}:{m.line}" for m in report.matches]


@pytest.mark.parametrize(
    "pattern, kwargs, expected",
    [
        ("TODO", {}, ["docs/notes.md:2", "src/app.c:2"]),
        ("todo", {"ignore_case": True}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
        ("TOD", {"whole_word": True}, []),
        (r"^#\s*\w+", {"regex": True}, ["docs/notes.md:1", "src/util.h:1"]),
        ("todo", {"ignore_case": True, "include": ["*.h", "*.c"]}, ["src/app.c:2", "src/util.h:2"]),
        ("todo", {"ignore_case": True, "include": "*.md"}, ["docs/notes.md:2"]),
        ("todo", {"ignore_case": True, "exclude": ("*.md",), "exclude_dirs": "src"}, []),
        ("todo", {"ignore_case": True, "max_results": 3, "context": -2}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
        # The options mapping reaches the options JSON unchanged.
        ("todo", {"options": {"case_sensitive": False}}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
        ("todo", {"options": {"not_an_option": [1, 2]}}, ["src/util.h:2"]),
        # A str of globs is split as the options text splits it.
        ("todo", {"ignore_case": True, "include": "*.c *.h"}, ["src/app.c:2", "src/util.h:2"]),
        ("todo", {"ignore_case": True, "include": "*.c,*.md"}, ["docs/notes.md:2", "src/app.c:2"]),
        # Full regular expressions: groups and \b (RE2), look-ahead (PCRE2).
        (r"(main|parse)\(", {"engine": "re2"}, ["src/app.c:1"]),
        (r"\bTODO\b", {"engine": "auto", "ignore_case": True}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
        (r"TODO(?=:)", {"engine": "pcre2"}, ["src/app.c:2"]),
        # grep's other questions.
        ("TODO", {"invert": True, "include": "*.md"}, ["docs/notes.md:1"]),
        ("x", {"patterns": ["TODO", "todo"], "line_match": False}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
        ("", {"patterns": ["  return 0;"], "line_match": True}, ["src/app.c:3"]),
        ("todo", {"ignore_case": True, "max_per_file": 1, "types": ["c"]}, ["src/app.c:2", "src/util.h:2"]),
        ("todo", {"ignore_case": True, "types_not": ["c"]}, ["docs/notes.md:2"]),
        ("todo", {"ignore_case": True, "max_depth": 0}, []),
        ("todo", {"ignore_case": True, "follow_links": False, "binary": "text"}, ["docs/notes.md:2", "src/app.c:2", "src/util.h:2"]),
    ],
)
def test_search_options(tree: Path, pattern: str, kwargs: Dict[str, Any], expected: List[str]) -> None:
    report = tg.search(tree, pattern, **kwargs)
    assert sorted(_found(report, tree)) == expected
    assert report.total_matches == len(expected)
    # The same options through both streaming paths give the same matches.
    streamed: List[tg.Match] = []
    assert tg.stream(tree, pattern, streamed.append, **kwargs) == len(expected)
    assert streamed == report.matches
    assert list(tg.iter_matches(tree, pattern, **kwargs)) == report.matches


def test_max_results_stops_every_path(tree: Path) -> None:
    write_tree(tree, {"hits.txt": b"hit\n" * 10})
    report = tg.search(tree / "hits.txt", "hit", max_results=3)
    assert [m.line for m in report.matches] == [1, 2, 3] and report.total_matches == 3
    calls: List[int] = []
    assert tg.stream(tree / "hits.txt", "hit", lambda m: calls.append(m.line), max_results=3) == 3
    assert calls == [1, 2, 3]
    assert [m.line for m in tg.iter_matches(tree, "hit", max_results=2)] == [1, 2]


def test_glob_with_separators_is_one_glob(tree: Path) -> None:
    # Globs go to the library as an array, so a comma stays part of the glob.
    write_tree(tree, {"a,b.txt": b"TODO\n"})
    assert _found(tg.search(tree, "TODO", include=["a,b.txt"]), tree) == ["a,b.txt:1"]


def test_paths_as_str_bytes_and_pathlike(tree: Path) -> None:
    for root in (str(tree / "src"), os.fsencode(tree / "src"), tree / "src"):
        assert [m.line for m in tg.search(root, "TODO").matches] == [2]
        assert tg.stream(root, "TODO", None) == 1
    assert tg.search(tree / "src" / "app.c", b"TODO").matches[0].file == str(tree / "src" / "app.c")


def test_non_utf8_file_name_and_line(tmp_path: Path) -> None:
    # A name and a line that are not UTF-8 come out with U+FFFD for the
    # stray bytes, in the report and in the stream alike; columns stay byte
    # columns of the original line.
    root = write_tree(tmp_path, {"good.txt": b"hit one\n"})
    (tmp_path / os.fsdecode(b"caf\xe9.txt")).write_bytes(b"hit two\n")
    report = tg.search(os.fsencode(root), "hit")
    assert sorted(m.text for m in report.matches) == ["hit one", "hit two"]
    assert sorted(os.path.basename(m.file) for m in report.matches) == ["caf\ufffd.txt", "good.txt"]
    seen: List[str] = []
    assert tg.stream(os.fsencode(root), "hit", lambda m: seen.append(m.text)) == 2
    assert sorted(seen) == ["hit one", "hit two"]
    (tmp_path / "latin1.txt").write_bytes(b"caf\xe9 hit\n")
    (match,) = tg.search(root / "latin1.txt", "hit").matches
    assert (match.text, match.col) == ("caf\ufffd hit", 6)


def test_missing_root_raises_file_not_found(tmp_path: Path) -> None:
    absent = tmp_path / "absent"
    for call in (
        lambda: tg.search(absent, "x"),
        lambda: tg.stream(absent, "x", None),
        lambda: next(tg.iter_matches(absent, "x")),
        lambda: tg.search(tmp_path / "absent" / "deeper", "x"),
    ):
        with pytest.raises(FileNotFoundError) as info:
            call()
        assert isinstance(info.value, tg.TandrelGrepFileError)
        assert info.value.filename is not None and os.fspath(absent) in str(info.value.filename)
        assert str(info.value).endswith("': No such file or directory")
    (tmp_path / "f").write_text("x\n")
    with pytest.raises(NotADirectoryError):
        tg.search(tmp_path / "f" / "below", "x")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"ignore_cas": True}, "unexpected keyword argument 'ignore_cas'"),
        ({"ignore_case": "yes"}, "ignore_case must be a bool, not str"),
        ({"regex": 1}, "regex must be a bool, not int"),
        ({"hidden": None}, "hidden must be a bool, not NoneType"),
        ({"builtin_excludes": 0}, "builtin_excludes must be a bool, not int"),
        ({"max_results": True}, "max_results must be an int, not bool"),
        ({"threads": 2.0}, "threads must be an int, not float"),
        ({"include": b"*.c"}, "include_globs must be a str or an iterable of str globs, not bytes"),
        ({"exclude": [1]}, "exclude_globs must hold str globs, not int"),
        ({"engine": 2}, r"engine must be a str \(.*\), not int"),
        ({"options": [("regex", True)]}, "options must be a mapping, not list"),
        ({"options": {1: True}}, "options keys must be str, not int"),
    ],
)
def test_bad_keywords_raise_type_error(tree: Path, kwargs: Dict[str, Any], message: str) -> None:
    for call in (
        lambda: tg.search(tree, "x", **kwargs),
        lambda: tg.stream(tree, "x", None, **kwargs),
        lambda: tg.iter_matches(tree, "x", **kwargs),
    ):
        with pytest.raises(TypeError, match=message):
            call()


def test_timeout_is_visible(tmp_path: Path) -> None:
    # A tree far too big for a budget of 1 ms: each form says it was cut.
    root = write_tree(tmp_path / "t", {f"d{d}/f{f}.txt": b"hit\n" * 200 for d in range(20) for f in range(50)})
    report = tg.search(root, "hit", timeout_ms=1)
    assert report.timed_out and report.total_matches < 200000 and "timed_out" not in report.extra
    assert not tg.search(root, "hit", max_results=1).timed_out
    seen: List[int] = []
    with pytest.raises(tg.TandrelGrepTimeout, match="^Search stopped after 1 ms") as info:
        tg.stream(root, "hit", lambda m: seen.append(m.line), timeout_ms=1)
    assert info.value.count == len(seen) < 200000
    with pytest.raises(tg.TandrelGrepTimeout) as info:
        for _ in tg.iter_matches(root, "hit", timeout_ms=1):
            pass
    # An old message of the same text is not taken for a new stop.
    assert tg.stream(root, "hit", None, max_results=5, timeout_ms=600000) == 5


def test_iter_matches_is_lazy_and_returns_the_count(tree: Path) -> None:
    write_tree(tree, {"big.txt": b"hit\n" * 2000})
    matches = tg.iter_matches(tree / "big.txt", "hit")
    first = next(matches)
    assert (first.line, first.text) == (1, "hit")
    rest = []
    while True:
        try:
            rest.append(next(matches))
        except StopIteration as stop:
            assert stop.value == 2000
            break
    assert [m.line for m in rest] == list(range(2, 2001))


def test_iter_matches_closed_early_leaves_no_waiting_worker(tree: Path) -> None:
    import threading

    write_tree(tree, {"big.txt": b"hit\n" * 5000})
    before = threading.active_count()
    matches = tg.iter_matches(tree / "big.txt", "hit")
    assert next(matches).line == 1
    matches.close()
    for t in threading.enumerate():
        if t.name == "tandrel-grep-iter":
            t.join(timeout=30)
            assert not t.is_alive()
    assert threading.active_count() <= before


def test_iter_matches_handed_to_another_thread_yields_every_match(tree: Path) -> None:
    # Started on a thread that then ends, the generator is consumed on
    # another: the search must go on delivering to it, not wait forever.
    import threading

    write_tree(tree, {"big.txt": b"hit\n" * 2000})
    box: Dict[str, Any] = {}

    def start() -> None:
        box["matches"] = tg.iter_matches(tree / "big.txt", "hit")
        box["first"] = next(box["matches"]).line

    starter = threading.Thread(target=start)
    starter.start()
    starter.join()

    def consume() -> None:
        box["rest"] = [m.line for m in box["matches"]]

    consumer = threading.Thread(target=consume, daemon=True)  # a hang must not hold pytest
    consumer.start()
    consumer.join(timeout=30)
    assert not consumer.is_alive(), "the consumer waits forever"
    assert [box["first"]] + box["rest"] == list(range(1, 2001))


@pytest.mark.parametrize("ending", ["", "matches.close()\n", "del matches\n"])
def test_exit_with_a_generator_left_open_or_closed(tree: Path, ending: str) -> None:
    # The worker is still inside the library when the main thread ends: the
    # interpreter waits for the search to run out, and exits cleanly.
    import subprocess
    import sys

    write_tree(tree, {"big.txt": b"hit\n" * 200000})
    code = (
        "import tandrel_grep as tg\n"
        f"matches = tg.iter_matches({str(tree / 'big.txt')!r}, 'hit')\n"
        "print(next(matches).line)\n" + ending
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stdout, run.stderr) == (0, "1\n", "")


def test_extension_members_of_a_match_are_kept() -> None:
    obj = {"file": "f", "line": 1, "col": 2, "text": "t", "context": [], "submatches": [[2, 3]]}
    match = tg.Match.from_json(obj)
    assert match.extra == {"submatches": [[2, 3]]}
    assert match == tg.Match("f", 1, 2, "t")


def test_walk_extensions_as_keyword_arguments(tmp_path: Path) -> None:
    root = write_tree(tmp_path / "repo", {
        ".gitignore": b"logs/\n", "a.c": b"hit\n", "logs/run.txt": b"hit\n", ".env.example": b"hit\n",
        "build/gen.c": b"hit\n",
    })

    def found(**options: Any) -> List[str]:
        return sorted(os.path.relpath(m.file, root) for m in tg.search(root, "hit", **options).matches)

    assert found() == ["a.c", "logs/run.txt"]
    assert found(gitignore=True) == ["a.c"]
    assert found(gitignore=True, hidden=True, builtin_excludes=False) == [".env.example", "a.c", "build/gen.c"]
    assert tg.stream(root, "hit", None, gitignore=True, timeout_ms=600000) == 1
    report = tg.search(root, "hit", timeout_ms=600000)
    assert report.extra == {}  # "timed_out" only when the budget stopped the search


def test_threads_give_the_one_thread_results_on_this_thread(tmp_path: Path) -> None:
    root = write_tree(tmp_path / "t", {f"d{d}/f{f}.txt": b"hit %d\n" % f for d in range(6) for f in range(30)})
    one = tg.search(root, "hit", context=1)
    assert tg.search(root, "hit", context=1, threads=4).matches == one.matches
    seen: List[tg.Match] = []
    callers = set()

    def keep(m: tg.Match) -> None:
        seen.append(m)
        callers.add(threading.get_ident())

    assert tg.stream(root, "hit", keep, context=1, threads=-1) == len(one.matches)
    assert seen == one.matches
    assert callers == {threading.get_ident()}


@pytest.mark.parametrize(
    "engine, pattern, reason",
    [
        ("re2", "(a", "Invalid pattern: missing ) at offset 2"),
        ("pcre2", "a{2", None),
        ("pcre2", "(?<=a+)b", "Invalid pattern: lookbehind assertion is not fixed length at offset 0"),
        ("auto", "[b-a]", "Invalid pattern: range out of order in character class at offset 3"),
    ],
)
def test_invalid_pattern_raises_the_engines_reason(tmp_path: Path, engine: str, pattern: str, reason: Any) -> None:
    if reason is None:  # PCRE2 reads a{2 as the literal text
        assert tg.search(tmp_path, pattern, engine=engine).matches == []
        return
    calls = (
        lambda: tg.search(tmp_path / "missing", pattern, engine=engine),
        lambda: tg.stream(tmp_path / "missing", pattern, None, engine=engine),
        lambda: list(tg.iter_matches(tmp_path / "missing", pattern, engine=engine)),
    )
    for call in calls:
        with pytest.raises(tg.TandrelGrepError) as info:
            call()
        assert str(info.value) == reason


def test_engine_must_be_a_name(tmp_path: Path) -> None:
    with pytest.raises(TypeError):
        tg.search(tmp_path, "x", engine=2)  # type: ignore[arg-type]
    with pytest.raises(tg.TandrelGrepError, match="Unknown engine"):
        tg.search(tmp_path, "x", engine="perl")


def test_multiline_match_says_where_it_ends(tmp_path: Path) -> None:
    write_tree(tmp_path, {"a.h": b"struct a {\r\n  int x;\r\n};\n"})
    for engine in ("re2", "pcre2"):
        report = tg.search(tmp_path, r"struct \w+ \{\n\s+int", engine=engine, multiline=True)
        assert [(m.line, m.col, m.extra.get("end_line"), m.extra.get("end_col")) for m in report.matches] == [
            (1, 1, 2, 6)
        ]
        streamed: List[tg.Match] = []
        tg.stream(tmp_path, r"struct \w+ \{\n\s+int", streamed.append, engine=engine, multiline=True)
        assert [m.extra for m in streamed] == [{"end_line": 2, "end_col": 6}]


def test_files_without_match_and_errors(tree: Path) -> None:
    (tree / "src" / "broken.c").symlink_to(tree / "missing")
    report = tg.search(tree, "TODO", files_without_match=True, report_errors=True)
    broken = os.path.join(str(tree), "src", "broken.c")
    assert report.matches == []
    assert report.files == [os.path.join(str(tree), "src", "util.h")]
    assert report.errors == [tg.SearchError(broken, f"Cannot open file '{broken}': No such file or directory")]
    assert report.total_matches == 2
    # The stream and the generator give them in their place.
    errors: List[tg.SearchError] = []
    items = list(tg.iter_matches(tree, "TODO", files_without_match=True, report_errors=True, on_error=errors.append))
    assert items == [tg.Match(file=report.files[0], line=0, col=0, text="")]
    assert errors == report.errors
    got: List[Any] = []
    assert tg.stream(tree, "TODO", got.append, files_without_match=True, report_errors=True, on_error=got.append) == 2
    assert sorted(got, key=repr) == sorted(items + errors, key=repr)
    # A missing root is one of the errors, not an exception.
    missing = tree / "nowhere"
    assert [e.path for e in tg.search(missing, "x", report_errors=True).errors] == [str(missing)]
    with pytest.raises(TypeError):
        tg.search(tree, "x", patterns="TODO")
    with pytest.raises(TypeError):
        tg.search(tree, "x", max_depth="1")  # type: ignore[arg-type]
