"""The type hints hold, and reach a host through the installed py.typed."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import tandrel_grep as tg
from conftest import SOURCE_DIR


def test_package_and_example_host_pass_strict_mypy(tmp_path: Path) -> None:
    package = Path(tg.__file__).parent
    assert (package / "py.typed").is_file()
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path),
         str(package), str(SOURCE_DIR / "examples" / "python_host.py")],
        capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )
    assert run.returncode == 0, run.stdout + run.stderr
