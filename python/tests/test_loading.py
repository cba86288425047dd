"""Where the package finds the library, and what it says when it cannot."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import pytest

import tandrel_grep as tg


def _run(code: str, env_library: Optional[str], path: Optional[Path] = None) -> subprocess.CompletedProcess:
    env: Dict[str, str] = {k: v for k, v in os.environ.items() if k != "TANDREL_GREP_LIBRARY"}
    if env_library is not None:
        env["TANDREL_GREP_LIBRARY"] = env_library
    if path is not None:
        env["PYTHONPATH"] = str(path)
    # The system library path must not offer a library of its own here.
    env.pop("LD_LIBRARY_PATH", None)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_a_copy_beside_the_package_is_found(tmp_path: Path) -> None:
    package = tmp_path / "site" / "tandrel_grep"
    shutil.copytree(Path(tg.__file__).parent, package)
    shutil.copy(tg.LIBRARY_PATH, package / "libtandrel-grep.so.1")
    run = _run("import tandrel_grep as t; print(t.LIBRARY_PATH); print(t.version())", None, tmp_path / "site")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(package / "libtandrel-grep.so.1"), "1.0.0"]


def test_the_variable_comes_first_and_is_not_replaced(tmp_path: Path) -> None:
    package = tmp_path / "site" / "tandrel_grep"
    shutil.copytree(Path(tg.__file__).parent, package)
    shutil.copy(tg.LIBRARY_PATH, package / "libtandrel-grep.so.1")
    missing = str(tmp_path / "nowhere" / "libtandrel-grep.so.1")
    run = _run("import tandrel_grep", missing, tmp_path / "site")
    assert run.returncode != 0
    assert "ImportError: tandrel_grep cannot load libtandrel-grep.so.1" in run.stderr
    assert missing in run.stderr and "TANDREL_GREP_LIBRARY" in run.stderr


def test_no_library_anywhere_is_a_clear_import_error() -> None:
    if subprocess.run(["sh", "-c", "ldconfig -p | grep -q libtandrel-grep.so.1"]).returncode == 0:
        pytest.skip("a system copy is installed, so it is the fallback")
    run = _run("import tandrel_grep", None)
    assert run.returncode != 0
    assert "cannot load libtandrel-grep.so.1" in run.stderr
    assert "system library path" in run.stderr and "set TANDREL_GREP_LIBRARY" in run.stderr
