"""The README against the module at work, on a bench of fake devices of its
own (readme_bench.py, in a network namespace nested in the test's): its
Python runs, and each row of its table of ValueErrors is the error that the
module raises in the situation the row names."""

import json
import os
import pathlib
import re
import sys

import pytest

import child_sweep

# The reader of the README that all its checks share.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from readme_text import OPERATION_PLACEHOLDER, PATH_PLACEHOLDER, code_names, python_script  # noqa: E402
from readme_text import value_error_rows  # noqa: E402

BENCH_SECONDS = 240
FAILED_CALLBACK = "Failed to call python function"
# Each situation readme_bench.py makes happen, and the words of the "When"
# cell of the one row that names it.
SITUATIONS = {
    "missing file": "the file cannot be opened",
    "directory": "not a regular file",
    "lost connection": "the connection was lost",
    "call after": "the call after",
    "callback uses interface": "update callback uses an interface",
    "no descriptors": "a scan cannot start",
}
# A qualified C++ name, as the SDK puts an operation into a message.
OPERATION = re.compile(r"\w+(?:::\w+)+")
# What wait_for_device may wait past its timeout: the scan under way.
LAST_SCAN = 2.0
SLACK = 2.0


@pytest.fixture(scope="module")
def seen(tmp_path_factory):
    # Runs before any test's watchdog is armed; the timeout bounds it.
    directory = tmp_path_factory.mktemp("readme")
    script, output = directory / "README_python.py", directory / "seen.json"
    script.write_text(python_script(), encoding="utf-8")
    ran = child_sweep.run_in_own_namespace([os.path.join(child_sweep.HERE, "readme_bench.py"), str(script),
                                            str(output)], timeout=BENCH_SECONDS)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    return dict(json.loads(output.read_text(encoding="utf-8")), diagnostics=ran.stdout)


def test_the_readme_python_runs_and_finds_the_bench(seen):
    script = seen["script"]
    assert script["error"] is None, script["error"] + script["output"]
    for name in seen["bench"]:
        assert name in script["output"], f"the first script printed no line for {name}:\n{script['output']}"


def test_its_update_firmware_sends_the_whole_image(seen):
    update = seen["update"]
    assert update["error"] is None, update["error"] + update["output"]
    assert update["received_whole_image"]
    # A callback that raises is printed, to descriptor 1, and dropped.
    assert FAILED_CALLBACK not in seen["diagnostics"], seen["diagnostics"]


def test_its_wait_for_device_finds_a_device_and_gives_up_on_time(seen):
    """Also when a query just before made the responder hold back its next
    answer, as the README says it copes."""
    wait = seen["wait"]
    assert wait["error"] is None, wait["error"] + wait["output"]
    assert wait["found"] == wait["wanted"]
    assert wait["missing"] is None
    assert wait["missing_timeout"] <= wait["missing_seconds"] <= wait["missing_timeout"] + LAST_SCAN + SLACK


def as_shown(made, prefix):
    """The module's message as a row shows it: after the prefix, with the
    placeholders where the message names the path or the operation."""
    message = made["message"]
    assert message.startswith(prefix), message
    shown = message[len(prefix):]
    if "path" in made:
        shown = shown.replace(made["path"], PATH_PLACEHOLDER)
    return OPERATION.sub(OPERATION_PLACEHOLDER, shown)


@pytest.mark.parametrize("situation", SITUATIONS)
def test_the_row_of_each_value_error_is_what_the_module_raises(seen, situation):
    prefix, rows = value_error_rows()
    (row,) = [cells for cells in rows if SITUATIONS[situation] in cells[1]] or [None]
    assert row, f"no row whose When says {SITUATIONS[situation]!r}"
    assert code_names(row[0]) == [as_shown(seen["made"][situation], prefix)], row


def test_rows_that_no_situation_makes_happen_show_kinds_and_no_text():
    """Their kinds are checked against the module's in ../test_readme.py; a
    text the module's own could not be compared with has no place there."""
    _, rows = value_error_rows()
    for cells in rows:
        if not any(words in cells[1] for words in SITUATIONS.values()):
            for shown in code_names(cells[0]):
                assert re.fullmatch(r"\w+(\(\.\.\.\))?", shown), shown
