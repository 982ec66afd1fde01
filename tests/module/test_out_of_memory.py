"""Out of memory is an exception, never a crash, in the binding's dispatcher too: calls by keyword
while the interpreter's allocations fail, and the message for wrongly typed arguments when there
is room for a long argument's repr() but not for the copies the message makes of it.

Each case runs in a fresh interpreter, so that a crash fails the test instead of ending the run;
the interpreter prints what it is about to try before each attempt, so a crash names its cause.
"""

import json
import os
import sys
import textwrap

import pytest

from _sanitizer import skip_if_sanitized
from conftest import ADDRESS_SPACE_SOURCE, NAMES, run_script, skip_or_fail


# --- calls while allocations fail ------------------------------------------------------------

# In the child: every call of the table with `_testcapi.set_nomemory` failing allocation i alone
# and, in turn, every allocation from i on, for i = 0, 1, ... until the call makes no allocation
# that can fail. Each attempt must give the outcome of the same call without the hook (its result
# or its exception), or MemoryError (itself or as the cause of "Could not allocate ... object!"),
# and leave the module sound: the same outcome again, no reference kept to the arguments. The
# keyword arguments a call names in its third item are passed as instances of a str subclass.
NOMEMORY_SCRIPT = textwrap.dedent("""
    import ast, json, sys
    import _testcapi
    import codtok

    class Text(str):
        pass

    def fresh(value):
        # Arguments of their own, so their reference counts say whether a call kept one.
        return "".join([value[:1], value[1:]]) if isinstance(value, str) else value

    def summary(value):
        if isinstance(value, BaseException):
            return ("raises", type(value).__name__, str(value))
        return ("returns", value)

    def call(function, args, kwargs):
        try:
            return function(*args, **kwargs)
        except BaseException as error:
            return error

    def attempt(function, args, kwargs, start, stop):
        _testcapi.set_nomemory(start, stop)
        value = call(function, args, kwargs)
        _testcapi.remove_mem_hooks()
        return value

    def outcome(value, expected):
        if isinstance(value, BaseException) and (
                isinstance(value, MemoryError) or isinstance(value.__cause__, MemoryError)):
            return "MemoryError"
        if summary(value) == expected:
            return "result"
        cause = f" (cause {value.__cause__!r})" if isinstance(value, BaseException) else ""
        return f"wrong outcome {summary(value)!r}{cause}"

    name, calls = ast.literal_eval(sys.argv[1])
    function = getattr(codtok, name)
    for shape, (args, kwargs, *subclassed) in calls.items():
        args = tuple(fresh(a) for a in args)
        kwargs = {k: Text(v) if k in subclassed else fresh(v) for k, v in kwargs.items()}
        expected = summary(call(function, args, kwargs))
        counts = [sys.getrefcount(a) for a in (*args, *kwargs.values())]
        index, done = 0, False
        while not done and index < 1000:
            for mode, stop in (("alone", index + 1), ("from", 0)):
                print(f"trying {shape} call, allocation {index} failing {mode}", flush=True)
                got = outcome(attempt(function, args, kwargs, index, stop), expected)
                after = summary(call(function, args, kwargs)) == expected and counts == [
                    sys.getrefcount(a) for a in (*args, *kwargs.values())]
                print(json.dumps({"shape": shape, "index": index, "mode": mode,
                                  "outcome": got, "sound": after}), flush=True)
                done = done or (mode == "from" and got == "result")
            index += 1
        print(json.dumps({"shape": shape, "allocations": index - 1 if done else None}))
""")

# Each function by position, by keyword, and with `seq` by position and the rest by keyword (the
# dispatcher looks up every parameter's name among the keywords in both of the last two).
CALLS = {
    "translate_linear": [("ATGTTTAA",), {}],
    "translate_bidi": [("ATGCTTTAG",), {}],
    "aa_to_reduced": [("CASSLGQAYEQYF",), {}],
    "tokenize_bytes": [("ACGTA",), {"k": 3}],
    "tokenize_str": [(b"ACGTA",), {"k": 2}],
    "tokenize_gapped_bytes": [(b"ACGT",), {"k": 2, "mask_byte": 88}],
    "tokenize_gapped_str": [("ACGTA",), {"k": 3, "mask_byte": 78}],
    "mask_positions": [("ACG",), {"mask_char": "N"}],
    "is_coding": [("ACDEFGHIK",), {}],
    "is_canonical": [("CASSLF",), {}],
}


# And by keyword with a str subclass for `seq`, and for a `mask_char` above U+007F (which makes
# this call raise UnicodeDecodeError): a subclass takes paths of its own through the argument
# conversions, and where one of those fails for memory the dispatcher goes on to its message for
# incompatible arguments, which copies the name of every keyword.
def call_shapes(name):
    (seq,), rest = CALLS[name]
    shapes = {"positional": ((seq, *rest.values()), {}), "keyword": ((), {"seq": seq, **rest})}
    if rest:
        shapes["mixed"] = ((seq,), rest)
    text = seq.decode() if isinstance(seq, bytes) else seq
    shapes["keyword, str subclass seq"] = ((), {"seq": text, **rest}, "seq")
    if "mask_char" in rest:
        shapes["keyword, str subclass mask_char U+00E9"] = (
            (), {"seq": "CATGCATGGW", "mask_char": "\u00e9"}, "mask_char")
    return shapes


@pytest.fixture(scope="module")
def set_nomemory():
    try:
        import _testcapi
    except ImportError:
        _testcapi = None
    if not hasattr(_testcapi, "set_nomemory"):
        if sys.platform == "win32":
            # Not skip_or_fail: python.org's Windows builds have _testcapi only with the test
            # suite, which the embeddable build (the one tested under wine) leaves out.
            pytest.skip(f"no _testcapi in this Windows interpreter ({sys.executable})")
        skip_or_fail(f"no _testcapi.set_nomemory in this interpreter ({sys.executable})")


@pytest.mark.usefixtures("set_nomemory")
@pytest.mark.parametrize("name", NAMES)
def test_failed_allocation_during_a_call_raises_memory_error(name):
    shapes = call_shapes(name)
    outcomes = run_script(NOMEMORY_SCRIPT, repr((name, shapes)))
    counts = {o["shape"]: o["allocations"] for o in outcomes if "allocations" in o}
    assert set(counts) == set(shapes) and None not in counts.values(), counts
    bad = [o for o in outcomes if "outcome" in o
           and (o["outcome"] not in ("result", "MemoryError") or not o["sound"])]
    assert bad == []
    # A call by keyword allocates at least the names it looks up: the hook did reach the call.
    assert counts["keyword"] > 0


# --- the message for wrongly typed arguments, with memory short -----------------------------------

# In the child: a long `seq` with a `k` that no C int holds, so the dispatcher finds no match and
# builds its TypeError, which shows repr(seq) and copies that text twice. The address space is
# limited to what the process uses plus a multiple of the input, from too little for the repr to
# room for every copy; each attempt must raise the TypeError (with the repr or, where that failed,
# "<repr raised Error>" in its place) or MemoryError, and leave the module sound.
LONG_INPUT_SCRIPT = ADDRESS_SPACE_SOURCE + textwrap.dedent("""
    import json, resource, sys
    import codtok

    def attempt(call, limit):
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        try:
            call()
        except BaseException as error:
            return error
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)

    def outcome(error, shown):
        if isinstance(error, MemoryError):
            return "MemoryError"
        text = str(error)
        if isinstance(error, TypeError) and text.startswith(
                "tokenize_bytes(): incompatible function arguments."):
            if text.endswith("Invoked with: " + shown.format(repr(seq))):
                return "TypeError"
            if text.endswith("Invoked with: " + shown.format("<repr raised Error>")):
                return "TypeError without the repr"
        return f"{type(error).__name__}: {text[:300]}"

    n, headrooms = json.loads(sys.argv[1])
    seq = "A" * n
    calls = {
        "positional": (lambda: codtok.tokenize_bytes(seq, 2**31), "{}, 2147483648"),
        "keyword": (lambda: codtok.tokenize_bytes(seq=seq, k=2**31), "kwargs: seq={}, k=2147483648"),
    }
    for headroom in headrooms:
        for shape, (call, shown) in calls.items():
            print(f"trying the {shape} call with {headroom} times the input to spare", flush=True)
            got = outcome(attempt(call, address_space() + int(headroom * n)), shown)
            sound = codtok.tokenize_bytes(b"ACGT", k=2) == [b"AC", b"CG", b"GT"]
            print(json.dumps({"shape": shape, "headroom": headroom, "outcome": got, "sound": sound}))
""")

MiB = 1 << 20


@skip_if_sanitized
@pytest.mark.skipif(sys.platform != "linux", reason="reads the address space size from /proc")
@pytest.mark.usefixtures("limited_address_space")
def test_type_error_for_a_long_argument_with_memory_short():
    # 1 to 4 times the input, in quarters: the repr needs a little more than once the input, the
    # two copies of it in the message twice more. The proportions hold from a few MiB on.
    headrooms = [1 + quarter / 4 for quarter in range(13)]
    # A fixed threshold keeps large blocks out of the C heap, so that each one freed leaves the
    # address space at once and every attempt finds the room its limit says (glibc's malloc).
    env = {**os.environ, "MALLOC_MMAP_THRESHOLD_": str(128 * 1024)}
    outcomes = run_script(LONG_INPUT_SCRIPT, json.dumps([4 * MiB, headrooms]), env)
    assert len(outcomes) == 2 * len(headrooms)
    allowed = {"TypeError", "TypeError without the repr", "MemoryError"}
    assert [o for o in outcomes if o["outcome"] not in allowed or not o["sound"]] == []
    # Some limits left room for the repr but not for the copies: the case that used to abort.
    assert "MemoryError" in {o["outcome"] for o in outcomes}
    # With room for everything, the message is the usual one.
    assert [o["outcome"] for o in outcomes if o["headroom"] == 4] == ["TypeError"] * 2
