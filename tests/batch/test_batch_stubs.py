"""codtok_batch's type stubs against the module: the same functions and parameters, each
docstring opening with the module's one-line docstring, and every example running as shown."""

import ast
import doctest
from pathlib import Path

import pytest

from conftest import WINE_NUMPY, under_wine

if under_wine():
    pytest.skip(WINE_NUMPY, allow_module_level=True)

import pyarrow as pa  # noqa: E402

import codtok
import codtok_batch

STUB = Path(__file__).parents[2] / "stubs" / "codtok_batch-stubs" / "__init__.pyi"
FUNCTIONS = sorted(name for name in vars(codtok_batch) if not name.startswith("__"))


def stub_functions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def parameters(func):
    """(name, default, keyword-only) of each parameter of a def, defaults as Python values."""
    args = func.args
    positional = args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    keyword = [None if d is None else ast.literal_eval(d) for d in args.kw_defaults]
    return [(a.arg, d, False) for a, d in zip(positional, defaults)] + [
        (a.arg, d, True) for a, d in zip(args.kwonlyargs, keyword)
    ]


def test_stub_names_the_same_functions():
    assert sorted(stub_functions()) == FUNCTIONS


def test_stub_module_docstring():
    stub = ast.get_docstring(ast.parse(STUB.read_text(encoding="utf-8")))
    assert stub.partition("\n")[0] == codtok_batch.__doc__


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_signature_and_summary(name):
    rendered, blank, doc, tail = getattr(codtok_batch, name).__doc__.split("\n")
    assert (blank, tail) == ("", "")
    runtime = ast.parse(f"def {rendered}: ...").body[0]
    stub = stub_functions()[name]
    assert parameters(stub) == parameters(runtime)
    first, _, rest = ast.get_docstring(stub).partition("\n")
    assert first == doc and rest.startswith("\n")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_examples_show_what_the_module_gives(name):
    text = ast.get_docstring(stub_functions()[name])
    names = {"codtok_batch": codtok_batch, "codtok": codtok, "pa": pa}
    test = doctest.DocTestParser().get_doctest(text, names, name, str(STUB), 0)
    report = []
    result = doctest.DocTestRunner().run(test, out=report.append)
    assert result.attempted > 0, f"{name}: its docstring has no example"
    assert result.failed == 0, "".join(report)


def test_the_module_names_codtoks_functions_the_kmer_ones_and_the_loop_report():
    # The stubs and the module could agree on a name lost from both; this set cannot.
    assert set(FUNCTIONS) == {name for name in vars(codtok) if not name.startswith("__")} | {
        "kmer_ids", "kmer_counts", "loops"}
