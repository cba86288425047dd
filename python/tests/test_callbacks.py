"""Exceptions inside on_match, nested streams, and Python threads at once."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

import pytest

import tandrel_grep as tg
from conftest import write_tree


@pytest.fixture
def hits(tmp_path: Path) -> Path:
    return write_tree(tmp_path, {"hits.txt": b"".join(b"hit %d\n" % i for i in range(1, 51))}) / "hits.txt"


@pytest.mark.parametrize("exc_type", [KeyError, KeyboardInterrupt, SystemExit])
def test_exception_in_on_match_is_raised_after_the_search(hits: Path, exc_type: type) -> None:
    calls: List[int] = []

    def on_match(match: tg.Match) -> None:
        calls.append(match.line)
        if match.line == 3:
            raise exc_type("stop at 3")

    with pytest.raises(exc_type) as info:
        tg.stream(hits, "hit", on_match)
    # The search stopped there.
    assert calls == [1, 2, 3]
    assert "stop at 3" in str(info.value)
    assert info.value.__traceback__ is not None
    names = []
    tb = info.value.__traceback__
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert names[-1] == "on_match"
    # The next stream on this thread starts clean.
    assert tg.stream(hits, "hit", lambda m: None) == 50


def test_nested_stream_inside_on_match(hits: Path, tmp_path: Path) -> None:
    other = write_tree(tmp_path, {"other.txt": b"hit a\nhit b\n"}) / "other.txt"
    outer: List[int] = []
    inner: List[str] = []

    def on_outer(match: tg.Match) -> None:
        outer.append(match.line)
        if match.line <= 2:
            assert tg.stream(other, "hit", lambda m: inner.append(m.text)) == 2
            assert tg.search(other, "b").matches[0].line == 2

    assert tg.stream(hits, "hit", on_outer, max_results=4) == 4
    assert outer == [1, 2, 3, 4] and inner == ["hit a", "hit b"] * 2


def test_two_threads_stream_and_search_at_once(tmp_path: Path) -> None:
    # Each thread's callback waits at the barrier, so the two searches are
    # inside the library at the same time; each must see only its own matches
    # and its own collected report afterwards.
    roots = {
        name: write_tree(tmp_path / name, {"f.txt": b"".join(b"%s %d\n" % (name.encode(), i) for i in range(40))})
        for name in ("left", "right")
    }
    barrier = threading.Barrier(2, timeout=30)
    seen: Dict[str, List[str]] = {name: [] for name in roots}
    outcome: Dict[str, object] = {}

    def run(name: str) -> None:
        try:

            def on_match(match: tg.Match) -> None:
                seen[name].append(match.text)
                if match.line in (1, 20):
                    barrier.wait()
                    report = tg.search(roots[name], name, max_results=2)
                    assert [m.text for m in report.matches] == [f"{name} 0", f"{name} 1"]

            count = tg.stream(roots[name], name, on_match)
            with pytest.raises(FileNotFoundError) as info:
                tg.read_lines(roots[name] / "absent")
            assert name in str(info.value)
            outcome[name] = (count, list(m.text for m in tg.iter_matches(roots[name], f"{name} 3")))
        except BaseException as exc:
            outcome[name] = exc

    threads = [threading.Thread(target=run, args=(name,)) for name in roots]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    for name in roots:
        assert outcome[name] == (40, [f"{name} 3"] + [f"{name} {i}" for i in range(30, 40)]), outcome[name]
        assert seen[name] == [f"{name} {i}" for i in range(40)]


def test_threads_failing_first_at_once_get_the_same_exception_class() -> None:
    # The first file error of a process builds the table of system reasons;
    # threads failing at that moment must not read it half built (which made
    # some raise a plain TandrelGrepFileError in place of FileNotFoundError).
    # Each round reloads the module in a child, as a fresh process would be.
    script = r"""
import importlib, sys, threading
import tandrel_grep._errors as errors
sys.setswitchinterval(1e-6)
wrong = 0
for _ in range(200):
    errors = importlib.reload(errors)
    found = []
    start = threading.Barrier(8)
    def fail():
        start.wait()
        found.append(errors.error_from_message("Cannot open file 'x': No such file or directory", "x"))
    threads = [threading.Thread(target=fail) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wrong += sum(not isinstance(e, FileNotFoundError) for e in found)
print(wrong)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, check=True)
    assert out.stdout.strip() == "0"


def _search_threads() -> List[threading.Thread]:
    return [t for t in threading.enumerate() if t.name.startswith("tandrel-grep-")]


def test_abandoned_generators_stop_their_searches(tmp_path: Path) -> None:
    # Each search has two million matches ahead of it: run to its end, each
    # would take many seconds. Closed, dropped or left by break, each must
    # stop and its thread be gone by the time the generator is.
    big = write_tree(tmp_path, {"big.txt": b"hit\n" * 2_000_000}) / "big.txt"
    assert not _search_threads()
    for round_ in range(20):
        matches = tg.iter_matches(big, "hit")
        assert next(matches).line == 1
        if round_ % 3 == 0:
            matches.close()
        elif round_ % 3 == 1:
            del matches
        else:
            for m in matches:
                if m.line == 5:
                    break
            del matches
        assert not _search_threads(), f"round {round_}: the search still runs"
    # So does a stream whose on_match raises.
    with pytest.raises(LookupError):
        tg.stream(big, "hit", lambda m: (_ for _ in ()).throw(LookupError("stop")))
    assert not _search_threads()


@pytest.mark.parametrize("call", ["search", "stream", "iter_matches"])
def test_ctrl_c_interrupts_a_search_at_once(tmp_path: Path, call: str) -> None:
    # A search far longer than the test (a slow on_match, or a tree that
    # takes long to scan); Ctrl-C arrives after 0.3 s and must be raised
    # well within a second, not when the search ends.
    root = write_tree(tmp_path / "t", {f"d{d}/f{f}.txt": b"hit\n" * 2000 for d in range(40) for f in range(50)})
    body = {
        "search": "tg.search(root, 'hit')",
        "stream": "tg.stream(root, 'hit', lambda m: time.sleep(0.01))",
        "iter_matches": "for m in tg.iter_matches(root, 'hit'):\n        time.sleep(0.01)",
    }[call]
    assert _interrupt_after(0.3, f"root = {str(root)!r}", body) == "interrupted True []\n"


def _interrupt_after(delay: float, setup: str, body: str) -> str:
    # Runs body in a child that sends itself SIGINT after delay seconds;
    # prints whether KeyboardInterrupt came within 2 s and which search
    # threads were left once it was raised.
    code = (
        "import os, signal, threading, time\n"
        "import tandrel_grep as tg\n"
        f"{setup}\n"
        f"threading.Timer({delay}, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "started = time.monotonic()\n"
        "try:\n"
        f"    {body}\n"
        "    print('not interrupted')\n"
        "except KeyboardInterrupt:\n"
        "    left = [t.name for t in threading.enumerate() if t.name.startswith('tandrel-grep-')]\n"
        "    print('interrupted', time.monotonic() - started < 2.0, left)\n"
        "    os._exit(0)\n"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, "")
    return run.stdout


# A line that the pattern below takes milliseconds to refuse (it backtracks
# up to the engine's limit): a tree of thousands of such files is a search
# that runs for many seconds with no match ahead, where only the stop
# descriptor can end it early. Its first file in walk order starts with the
# tree's one match.
_SLOW_PATTERN = "hit|^(a|aa)+$"
_SLOW_LINE = b"a" * 28 + b"!\n"


@pytest.fixture(scope="module")
def slow_tree(tmp_path_factory: pytest.TempPathFactory) -> Path:
    root = write_tree(tmp_path_factory.mktemp("slow"), {f"d{f % 8}/f{f}.txt": _SLOW_LINE for f in range(4000)})
    first = tg.search(root, "^", max_results=1, regex=True).matches[0].file
    Path(first).write_bytes(b"hit\n" + _SLOW_LINE)
    return root


@pytest.mark.parametrize(
    "body",
    [
        "tg.search(root, PATTERN, engine='pcre2')",
        "tg.search(root, PATTERN, engine='pcre2', threads=4)",
        "tg.stream(root, PATTERN, lambda m: None, engine='pcre2')",
        "for m in tg.iter_matches(root, PATTERN, engine='pcre2'):\n        pass",
    ],
)
def test_ctrl_c_stops_a_search_with_no_match_ahead(slow_tree: Path, body: str) -> None:
    # The search would run for many seconds without a match; Ctrl-C after
    # 0.3 s must stop it: KeyboardInterrupt soon after, no search thread
    # left once it is raised.
    setup = f"root, PATTERN = {str(slow_tree)!r}, {_SLOW_PATTERN!r}"
    assert _interrupt_after(0.3, setup, body) == "interrupted True []\n"


@pytest.mark.parametrize("leave", ["close", "del", "break"])
def test_abandoned_generator_stops_with_no_match_ahead(slow_tree: Path, leave: str) -> None:
    # One match, then seconds of files that match nothing: left after the
    # match, the generator's search must end and its thread be joined.
    assert not _search_threads()
    matches = tg.iter_matches(slow_tree, _SLOW_PATTERN, engine="pcre2")
    if leave == "break":
        for m in matches:
            assert m.text == "hit"
            break
    else:
        assert next(matches).text == "hit"
    if leave == "close":
        matches.close()
    del matches
    assert not _search_threads()


def test_exit_with_a_generator_left_open_and_no_match_ahead(slow_tree: Path) -> None:
    # The interpreter stops the search of a generator nobody can resume any
    # more before it waits for its threads: it exits long before the search
    # would have ended.
    code = (
        "import tandrel_grep as tg\n"
        f"matches = tg.iter_matches({str(slow_tree)!r}, {_SLOW_PATTERN!r}, engine='pcre2')\n"
        "print(next(matches).text)\n"
    )
    started = time.monotonic()
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stdout, run.stderr) == (0, "hit\n", "")
    assert time.monotonic() - started < 8.0  # the search alone takes about 20 s


def test_a_cancel_fd_of_the_callers_own_is_used(slow_tree: Path) -> None:
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, b"x")
        report = tg.search(slow_tree, _SLOW_PATTERN, engine="pcre2", options={"cancel_fd": read_end})
        assert report.cancelled and report.files_searched == 0 and not report.timed_out
        assert not tg.search(slow_tree, "hit").cancelled
        with pytest.raises(tg.TandrelGrepError, match="Invalid cancel_fd in options"):
            tg.search(slow_tree, "hit", options={"cancel_fd": -1})
    finally:
        os.close(read_end)
        os.close(write_end)
