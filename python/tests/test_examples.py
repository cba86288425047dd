"""The Python example host gives its recorded output on the sample tree."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

from conftest import SOURCE_DIR


def test_python_example_host(tmp_path: Path) -> None:
    examples = SOURCE_DIR / "examples"
    shutil.copytree(examples / "sample", tmp_path / "sample")
    run = subprocess.run(
        [sys.executable, str(examples / "python_host.py"), "sample"],
        cwd=tmp_path, capture_output=True, text=True, timeout=60,
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == (examples / "python_host.expected").read_text()
