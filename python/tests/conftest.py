"""Fixtures shared by the package tests.

The tests import the installed package (the CTest driver installs it into a
venv in the build tree) and load the library named by TANDREL_GREP_LIBRARY,
the one just built.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Dict

import pytest

SOURCE_DIR = Path(os.environ.get("TDGREP_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def write_tree(root: Path, files: Dict[str, bytes]) -> Path:
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    return root


@pytest.fixture
def tree(tmp_path: Path) -> Path:
    """A small project: two sources with TODO lines, a note, a build folder."""
    return write_tree(
        tmp_path / "proj",
        {
            "src/app.c": b"int main(void) {\n  // TODO: parse args\n  return 0;\n}\n",
            "src/util.h": b"#pragma once\n/* todo later */\nint util(void);\n",
            "docs/notes.md": b"# Notes\nTODO, write the guide\n",
            "node_modules/dep.js": b"// TODO never seen\n",
        },
    )


@pytest.fixture
def schemas() -> Dict[str, dict]:
    import json

    folder = SOURCE_DIR / "docs" / "schema"
    return {p.name[: -len(".schema.json")]: json.loads(p.read_text()) for p in sorted(folder.glob("*.schema.json"))}
