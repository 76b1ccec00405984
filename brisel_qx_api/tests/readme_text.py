"""The README as the README checks read it: its tables and its Python code.
Shared by the test_readme*.py files here and in typing/ and devices/."""

import pathlib
import re
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
# Table rows of the ValueError kinds: the header of their first column.
VALUE_ERROR_HEADER = 'Message after "Unknown error type "'
# What stands in a row for the part of a message that differs from call to call.
PATH_PLACEHOLDER = "PATH"
OPERATION_PLACEHOLDER = "<operation>"


def tables(path=README):
    """Each Markdown table of the document: its header cells and its rows of cells."""
    found, current = [], None
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.startswith("|"):
            current = None
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if current is None:
            current = (cells, [])
            found.append(current)
        elif not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
            current[1].append(cells)
    return found


def table(header, path=README):
    (rows,) = [rows for cells, rows in tables(path) if cells == header]
    return rows


def code_names(cell):
    return re.findall(r"`([^`]+)`", cell)


def python_blocks(path=README):
    """The fenced Python blocks, in order: (the README's line number of the
    block's first line, its text, dedented, since some sit in a list item)."""
    blocks, current, indent = [], None, ""
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        stripped = line.strip()
        if current is None:
            if stripped == "```python":
                current, indent, first = [], line[: len(line) - len(line.lstrip())], number + 1
        elif stripped == "```":
            blocks.append((first, textwrap.dedent("\n".join(current)) + "\n"))
            current = None
        else:
            current.append(line.removeprefix(indent))
    assert current is None, "a Python block that is never closed"
    return blocks


def python_script(path=README):
    """The Python blocks as one script, read top to bottom as a reader does:
    a later block may use what an earlier one made (`qx`, `interface`).
    Each line stands on its line number in the README, so that an error
    names the README's line."""
    lines = []
    for first, text in python_blocks(path):
        lines += [""] * (first - 1 - len(lines)) + text.splitlines()
    return "\n".join(lines) + "\n"


def value_error_rows(path=README):
    """(the message's prefix as the header quotes it, the rows)."""
    (prefix,) = re.findall(r'"([^"]+)"', VALUE_ERROR_HEADER)
    return prefix, table([VALUE_ERROR_HEADER, "When"], path)
