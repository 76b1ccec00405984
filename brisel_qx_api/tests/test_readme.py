"""The README's API overview against the module and its stub, and the
documents' layout: what a user reads must name what is there, say what it
returns and raises as the module does, and fit a screen."""

import ast
import inspect
import pathlib
import re

import pytest

import brisel_qx_api as qx
from test_error_mapping import KINDS

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
STUB = ROOT / "brisel_qx_api" / "brisel_qx_api-stubs" / "__init__.pyi"
DOCUMENTS = [README, ROOT / "docs" / "development.md", ROOT / "bench" / "README.md"]


def tables(path):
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


def table(header):
    (rows,) = [rows for cells, rows in tables(README) if cells == header]
    return rows


def code_names(cell):
    return re.findall(r"`([^`]+)`", cell)


STUB_TREE = ast.parse(STUB.read_text(encoding="utf-8"))
STUB_CLASSES = {node.name: node for node in STUB_TREE.body if isinstance(node, ast.ClassDef)}


def stub_classes():
    """{class name: {method name: ast.FunctionDef}}, and the module functions under None."""
    members = {name: {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
               for name, node in STUB_CLASSES.items()}
    members[None] = {node.name: node for node in STUB_TREE.body if isinstance(node, ast.FunctionDef)}
    return members


STUB_MEMBERS = stub_classes()
METHOD_ROWS = table(["Class", "Method", "Returns"])
CALL = re.compile(r"(?P<name>\w+)\((?P<parameters>.*)\)")


def owner_of(cell):
    return None if cell == "module" else code_names(cell)[0]


@pytest.mark.parametrize("row", METHOD_ROWS, ids=[" ".join(row[:2]) for row in METHOD_ROWS])
def test_each_method_is_the_modules_with_the_stubs_types(row):
    owner, call, returns = owner_of(row[0]), CALL.fullmatch(code_names(row[1])[0]), code_names(row[2])[0]
    target = getattr(qx, owner) if owner else qx
    function = getattr(target, call["name"])
    stub = STUB_MEMBERS[owner][call["name"]]

    shown = [parameter.strip() for parameter in call["parameters"].split(",") if parameter]
    in_module = [name for name in inspect.signature(function).parameters if name != "self"]
    assert [parameter.split(":")[0] for parameter in shown] == in_module
    stub_arguments = [argument for argument in stub.args.args if argument.arg != "self"]
    assert [f"{argument.arg}: {ast.unparse(argument.annotation)}" for argument in stub_arguments] == shown
    assert returns == ast.unparse(stub.returns)


def test_every_method_and_function_is_in_the_overview():
    shown = [(owner_of(row[0]), CALL.fullmatch(code_names(row[1])[0])["name"]) for row in METHOD_ROWS]
    public = [(owner, name) for owner in (None, "Client", "Device", "Interface", "FirmwareUpdateCallbacks")
              for name in STUB_MEMBERS[owner] if not name.startswith("__")]
    assert sorted(shown, key=str) == sorted(public, key=str)


def stub_attributes(name):
    """{attribute: annotation} of a stub class, Final[...] taken off."""
    return {item.target.id: ast.unparse(item.annotation.slice) for item in STUB_CLASSES[name].body
            if isinstance(item, ast.AnnAssign)}


@pytest.mark.parametrize("row", table(["Class", "Attributes"]), ids=lambda row: row[0])
def test_value_classes_have_the_attributes_and_constructors_shown(row):
    head = re.fullmatch(r"(?P<name>\w+)(?:\((?P<parameters>.*)\))?", code_names(row[0])[0])
    cls = getattr(qx, head["name"])
    if head["parameters"] is None:
        with pytest.raises(TypeError):
            cls()
    else:
        parameters = [name.strip() for name in head["parameters"].split(",")]
        assert parameters == [argument.arg for argument in STUB_MEMBERS[head["name"]]["__new__"].args.args[1:]]
    shown = dict(attribute.partition(":")[::2] for attribute in code_names(row[1]))
    assert {name: annotation.strip() for name, annotation in shown.items()} == stub_attributes(head["name"])
    for name in shown:
        assert inspect.isdatadescriptor(inspect.getattr_static(cls, name)), name


def test_enumerations_list_every_member():
    rows = table(["Enumeration", "Members"])
    for cells in rows:
        cls = getattr(qx, code_names(cells[0])[0])
        members = {name for name, value in vars(cls).items() if isinstance(value, cls)}
        assert set(code_names(cells[1])) == members, cells[0]
    enumerations = {name for name in qx.__all__ if isinstance(getattr(qx, name), type)
                    and any(isinstance(value, getattr(qx, name)) for value in vars(getattr(qx, name)).values())}
    assert {code_names(cells[0])[0] for cells in rows} == enumerations


def raised(probe, kind, text):
    # The probe raises an SDK error of the given kind through the module's own mapping.
    with pytest.raises(Exception) as caught:
        probe.fail_with(kind, text)
    return caught.value


def test_device_refusals_are_the_five_exceptions_with_their_messages(probe):
    rows = table(["Exception", "Message", "When"])
    shown = {code_names(cells[0])[0]: cells[1].strip('"') for cells in rows}
    made = {}
    for kind in range(len(KINDS)):
        error = raised(probe, kind, "")
        if type(error) is not ValueError:
            made[type(error).__name__] = str(error)
    assert shown == made
    for name in shown:
        assert getattr(qx, name).__bases__ == (RuntimeError,)


def test_value_errors_are_kinds_the_module_words_as_shown(probe):
    """Each row names an error kind that becomes a ValueError worded as
    shown, and its text, placeholders (PATH, <operation>) apart, is the
    SDK's own."""
    sources = "".join(path.read_text(encoding="utf-8") for path in (ROOT / "qx_sdk_client" / "src").rglob("*.cpp"))
    for cells in table(['Message after "Unknown error type "', "When"]):
        for shown in code_names(cells[0]):
            kind, _, quoted = shown.partition("(")
            text = "" if quoted in ("", "...)") else quoted[1:-2]
            error = raised(probe, KINDS.index(kind), text)
            assert type(error) is ValueError, shown
            if quoted == "...)":
                assert str(error).startswith(f"Unknown error type {kind}("), shown
            else:
                assert str(error) == f"Unknown error type {shown}"
            for piece in re.split(r"PATH|<operation>", text):
                assert piece.strip() in sources, piece


@pytest.mark.parametrize("document", DOCUMENTS, ids=[str(path.relative_to(ROOT)) for path in DOCUMENTS])
def test_documents_fit_a_screen(document):
    """No line of prose over 120 characters, no table over 7 columns."""
    in_fence = False
    for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), start=1):
        if line.lstrip().startswith("```"):
            in_fence = not in_fence
        if in_fence or line.startswith(("    ", "|")):
            continue
        assert len(line) <= 120, f"{document.name}:{number} is {len(line)} characters long"
    for header, _ in tables(document):
        assert len(header) <= 7, f"{document.name}: a table of {len(header)} columns: {header}"
