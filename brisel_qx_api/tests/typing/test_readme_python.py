"""The README's Python, all its blocks as one script, under mypy --strict
against the module's stub: a name or an attribute the module does not have,
or a call it does not take, fails here. tests/devices runs the same script."""

import pathlib
import sys

from test_typing import mypy

# The reader of the README that all its checks share.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from readme_text import python_blocks, python_script  # noqa: E402


def test_the_readme_python_passes_strict_mypy(tmp_path):
    assert len(python_blocks()) >= 3, "the first script, the except example and wait_for_device"
    script = tmp_path / "README_python.py"
    script.write_text(python_script(), encoding="utf-8")
    result = mypy(script.name, tmp_path)
    # Its lines are the README's: README_python.py:N is line N of README.md.
    assert result.returncode == 0, result.stdout + result.stderr
