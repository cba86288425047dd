#!/usr/bin/env python3
"""A Python host of libtandrel-grep: a collected search, a streamed search, a
batch edit, an excerpt and a failure, as examples/c_host.c does.

Usage: python_host.py ROOT   (edits ROOT/src/main.c: run it on a copy of
                              examples/sample)
"""

import os
import sys

import tandrel_grep as tg


def main(root: str) -> int:
    print("version:", tg.version())

    report = tg.search(root, "TODO", include=["*.c", "*.h"], context=1)
    print(f"report: {report.total_matches} match(es) in {report.files_searched} file(s)")
    for m in report.matches:
        print(f"  {m.file}:{m.line}:{m.col}: {m.text.strip()}")
        for line in m.context:
            print(f"    | {line}")

    def on_match(m: tg.Match) -> None:  # called on this thread, per match
        print(f"match: {m.file}:{m.line}:{m.col}: {m.text.strip()}")

    count = tg.stream(root, "todo", on_match, ignore_case=True, include="*.c")
    print("streamed:", count)

    path = os.path.join(root, "src", "main.c")
    result = tg.batch(
        [
            tg.Edit(path, 4, 4, "    /* the options are read by run() */"),
            tg.Edit(path, 6, 5, "    /* unreachable */\n"),  # end below start: insert
        ]
    )
    print(f"batch: success={result.success} files={result.files_modified} edits={result.total_edits}")

    print("excerpt:")
    print(tg.read_lines(path, 3), end="")

    try:
        tg.read_lines(path, 99)
    except tg.TandrelGrepError as exc:
        print("error:", exc)
    try:
        tg.read_lines(os.path.join(root, "missing.c"))
    except FileNotFoundError as exc:
        print("missing:", exc.filename == os.path.join(root, "missing.c"), exc.strerror)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} ROOT")
    sys.exit(main(sys.argv[1]))
