"""The README's API overview against the module and its stub, and the
documents' layout: what a user reads must name what is there, say what it
returns and raises as the module does, and fit a screen. The README's Python
is type-checked in typing/ and run on a bench in devices/, and what its
ValueError rows say is compared there with what the module raises."""

import ast
import inspect
import re

import pytest

import brisel_qx_api as qx
from readme_text import README, ROOT, code_names, table, tables, value_error_rows

STUB = ROOT / "brisel_qx_api" / "brisel_qx_api-stubs" / "__init__.pyi"
DOCUMENTS = [README, ROOT / "docs" / "development.md", ROOT / "bench" / "README.md"]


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
    shown_result(row[2], function, stub_arguments)


# An argument of each type, to call a function whose result the README shows the shape of.
SAMPLE_ARGUMENTS = {"int": 0x4260123456789}


def shown_result(cell, function, arguments):
    """What the Returns cell shows besides the type is the module's: after
    ": " the value itself (of a call without arguments), after ", " a quoted
    text the shape of every result, each X a digit."""
    after_type = cell.split("`", 2)[2]
    if after_type.startswith(":"):
        assert not arguments, cell
        assert ast.literal_eval(after_type[1:].strip()) == function(), cell
    elif shape := re.fullmatch(r', "([^"]*)"', after_type):
        result = function(*[SAMPLE_ARGUMENTS[ast.unparse(argument.annotation)] for argument in arguments])
        assert re.sub(r"\d", "X", result) == shape[1], cell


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


def classes_with_attributes():
    """The module's classes whose objects carry values: those with data
    descriptors of their own (the handle classes, enumerations and
    exceptions have none)."""
    return {name for name in qx.__all__ if isinstance(cls := getattr(qx, name), type)
            and any(inspect.isdatadescriptor(value) for key, value in vars(cls).items() if not key.startswith("__"))}


def test_every_value_class_has_a_row():
    shown = [re.match(r"\w+", code_names(row[0])[0])[0] for row in table(["Class", "Attributes"])]
    assert sorted(shown) == sorted(classes_with_attributes())


def test_enumerations_list_every_member():
    rows = table(["Enumeration", "Members"])
    for cells in rows:
        cls = getattr(qx, code_names(cells[0])[0])
        members = {name for name, value in vars(cls).items() if isinstance(value, cls)}
        assert set(code_names(cells[1])) == members, cells[0]
    enumerations = {name for name in qx.__all__ if isinstance(getattr(qx, name), type)
                    and any(isinstance(value, getattr(qx, name)) for value in vars(getattr(qx, name)).values())}
    assert {code_names(cells[0])[0] for cells in rows} == enumerations


# The probe's answer to a kind number past the last.
NO_SUCH_KIND = "probe: no such error kind"


def every_kind(probe):
    """What the module raises for each SDK error kind, with an empty text,
    through its own mapping (the probe makes the SDK error)."""
    raised = []
    for number in range(256):
        with pytest.raises(Exception) as caught:
            probe.fail_with(number, "")
        if NO_SUCH_KIND in str(caught.value):
            return raised
        raised.append(caught.value)
    raise AssertionError("the probe names no last error kind")


def test_device_refusals_are_the_five_exceptions_with_their_messages(probe):
    rows = table(["Exception", "Message", "When"])
    shown = {code_names(cells[0])[0]: cells[1].strip('"') for cells in rows}
    made = {type(error).__name__: str(error) for error in every_kind(probe) if type(error) is not ValueError}
    assert shown == made
    for name in shown:
        assert getattr(qx, name).__bases__ == (RuntimeError,)


def test_value_error_rows_name_kinds_the_module_raises_as_value_errors(probe):
    """Every kind a row names is an SDK kind that reaches Python as a
    ValueError, shown with its text in parentheses if it has one, bare if it
    has none. Whether the texts are the module's, tests/devices checks by
    making each error happen."""
    prefix, rows = value_error_rows()
    value_errors = [str(error) for error in every_kind(probe) if type(error) is ValueError]
    assert value_errors and all(message.startswith(prefix) for message in value_errors), value_errors
    # Bare, the kinds without a text; the others with an empty text in parentheses.
    kinds = {message[len(prefix):].removesuffix('("")'): message.endswith('("")') for message in value_errors}
    for cells in rows:
        for shown in code_names(cells[0]):
            kind = re.match(r"\w+", shown)[0]
            assert kind in kinds, f"{shown}: no error kind of the module is called {kind}"
            assert shown == kind or shown.startswith(f"{kind}(") and shown.endswith(")"), shown
            assert (shown != kind) == kinds[kind], f"{shown}: {kind} " + ("has" if kinds[kind] else "has no") + " text"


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
