"""The type stubs against the compiled module.

stubtest can only check that the stubs and the module name the same functions: the module's
functions carry their signatures in `__doc__` (no `__text_signature__`), so nothing compares
parameter names, defaults or docstrings. This does, reading the signature line that the module
renders and the stub through `ast`. The stubs' docstrings open with the module's one-line
docstring and go on with what an editor shows; every `>>>` example in them runs against the
module, so they cannot drift from it.
"""

import ast
import doctest
from pathlib import Path

import pytest

import codtok

STUB = Path(__file__).parents[2] / "stubs" / "codtok-stubs" / "__init__.pyi"
FUNCTIONS = sorted(name for name in vars(codtok) if not name.startswith("__"))


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def parameters(func):
    """(name, default) pairs of a def, with defaults as Python values."""
    args = func.args
    assert not (args.posonlyargs or args.kwonlyargs or args.vararg or args.kwarg)
    defaults = [None] * (len(args.args) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults
    ]
    return [(a.arg, d) for a, d in zip(args.args, defaults)]


def test_stub_names_the_same_functions():
    assert sorted(stub_functions()) == FUNCTIONS


def summary(docstring):
    """The first line of a docstring, and whether a blank line parts it from the rest."""
    first, _, rest = docstring.partition("\n")
    return first, rest == "" or rest.startswith("\n")


def test_stub_module_docstring():
    stub = ast.get_docstring(ast.parse(STUB.read_text(encoding="utf-8")))
    assert summary(stub) == (codtok.__doc__, True)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_signature_matches_module(name):
    rendered, blank, doc, tail = getattr(codtok, name).__doc__.split("\n")
    assert (blank, tail) == ("", "")
    runtime = ast.parse(f"def {rendered}: ...").body[0]
    stub = stub_functions()[name]

    assert parameters(stub) == parameters(runtime)
    assert summary(ast.get_docstring(stub)) == (doc, True)
    # The module renders a bare `list`; the stub says what it holds, as the docstring does.
    stub_result = ast.unparse(stub.returns)
    assert stub_result.split("[")[0] == ast.unparse(runtime.returns)
    if stub_result.startswith("list"):
        assert stub_result in doc


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_examples_show_what_the_module_gives(name):
    text = ast.get_docstring(stub_functions()[name])
    test = doctest.DocTestParser().get_doctest(text, {"codtok": codtok}, name, str(STUB), 0)
    report = []
    result = doctest.DocTestRunner().run(test, out=report.append)
    assert result.attempted > 0, f"{name}: its docstring has no example"
    assert result.failed == 0, "".join(report)
