"""The module against its pure-Python model (tests/model/reference.py) on generated arguments.

Three kinds of test: single generated calls (odd argument types, conversions, keywords);
neighbourhoods, in which one short generated sequence is widened into every prefix, as all three
kinds, with every k around its length; and long sequences, which reach the block loops of the
scans, with their last few dozen prefixes. Every result is checked as a CPython object too
(conftest.check_object), not only as a value.

Profiles: "ci" (the default) is bounded and derandomized, so a run is quick and repeatable.
"long" (CODTOK_HYPOTHESIS_PROFILE=long, scripts/properties-long.sh) runs 40,000 single calls and
neighbourhoods until at least 1,000,000 calls per function have been compared with the model.
"""

import os
import time

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import codtok
import reference
from conftest import address_space_limit_ignored, checked
from reference import INT32_MAX, INT32_MIN, NAMES, BytearraySub, BytesSub, StrSub

# Under qemu-user (known by the address-space limit it ignores) every call is tens of times slower:
# there the "ci" profile makes a third of the examples, which still reach every branch of the
# binding; the kernels' own tests cover the vector loops there at every length and edge.
EMULATED = address_space_limit_ignored()
_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much]
settings.register_profile(
    "ci", max_examples=100 if EMULATED else 300, derandomize=True, deadline=None, database=None,
    suppress_health_check=_QUIET, print_blob=True)
settings.register_profile(
    "long", max_examples=40_000, deadline=None, database=None,
    suppress_health_check=_QUIET, print_blob=True)
PROFILE_NAME = os.environ.get("CODTOK_HYPOTHESIS_PROFILE", "ci")
PROFILE = settings.get_profile(PROFILE_NAME)

# Hypothesis makes about a thousand examples a second here, so a million single calls per function
# would take hours; a neighbourhood compares tens to thousands of calls per example. The long
# profile repeats rounds of them until each function has been compared on a million calls.
NEIGHBOURHOOD_EXAMPLES = {"ci": 20 if EMULATED else 60, "long": 2_000}[PROFILE_NAME]
CASES_PER_FUNCTION = {"ci": 0, "long": 1_000_000}[PROFILE_NAME]

# Outputs are quadratic in the length for the gapped tokenizers and mask_positions; short
# sequences reach every branch.
MAX_LEN = 24

# --- sequences -----------------------------------------------------------------------------

ALPHABETS = (
    "ACGT",
    "ACGTN",
    "acgtn",
    "ACGTacgtNRYKMSWUBDHV",
    "ACDEFGHIKLMNPQRSTVWY",
    "ACDEFGHIKLMNPQRSTVWYBJOUXZ*_- ",
    "CFW",
)

# Every plane, the surrogates included (a str holding one has no UTF-8 form).
any_char = st.characters(min_codepoint=0, max_codepoint=0x10FFFF, exclude_categories=())
texts = st.one_of(
    *(st.text(alphabet=alphabet, max_size=MAX_LEN) for alphabet in ALPHABETS),
    st.text(alphabet=st.characters(max_codepoint=0x7F), max_size=MAX_LEN),
    st.text(alphabet=st.sampled_from("ACGT") | st.characters(max_codepoint=0x2FF), max_size=MAX_LEN),
    st.text(alphabet=st.sampled_from("ACGT") | any_char, max_size=MAX_LEN // 2),
    # Canonical-looking sequences: C, standard letters, F or W, with the odd stray letter.
    st.builds(lambda mid, end: "C" + mid + end,
              st.text(alphabet="ACDEFGHIKLMNPQRSTVWYX", max_size=MAX_LEN - 2),
              st.sampled_from(["F", "W", "Y", "", "f"])),
)


def _utf8(text):
    return text.encode("utf-8", "surrogatepass")


raw_bytes = st.one_of(
    st.binary(max_size=MAX_LEN),
    # Valid UTF-8, and valid UTF-8 with one byte changed (a cut or stray continuation byte).
    texts.map(_utf8),
    st.tuples(texts.map(_utf8), st.integers(0, MAX_LEN), st.integers(0, 255)).map(
        lambda t: t[0][:t[1]] + bytes([t[2]]) + t[0][t[1] + 1:]),
)


sequences = st.one_of(
    texts,
    raw_bytes,
    raw_bytes.map(bytearray),
    st.sampled_from([StrSub, BytesSub, BytearraySub]).flatmap(
        lambda kind: (texts if kind is StrSub else raw_bytes).map(kind)),
)
# Now and then an argument that is no sequence at all.
seq_args = st.one_of(
    sequences, sequences, sequences, sequences, sequences,
    st.sampled_from([None, 7, 1.5, [65, 67], memoryview(b"AC"), ("A",), object()]),
)

# --- integers and the mask character -------------------------------------------------------


class Index:
    """An integer by __index__ only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


class IntOnly:
    """An integer by __int__ only, which the binding converts since conversion is allowed."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value

    def __repr__(self):
        return f"IntOnly({self.value})"


LIMITS = [INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MIN - 1, INT32_MAX + 1, 2**63, -(2**64)]
small_k = st.integers(-1, 6)
ints = st.one_of(
    small_k, small_k, small_k, small_k,
    st.integers(-3, MAX_LEN + 4),
    st.sampled_from(LIMITS),
    st.booleans(),
    st.integers(-3, MAX_LEN + 4).map(Index),
    st.integers(-3, MAX_LEN + 4).map(IntOnly),
    st.sampled_from([2.0, "2", b"2", None]),
)
mask_bytes = st.one_of(
    st.integers(0, 127), st.integers(0, 127),
    st.integers(0, 255),
    st.sampled_from([88, 344, -1, 0, 127, 128, -256]),
    st.integers(INT32_MIN, INT32_MAX),
    st.sampled_from(LIMITS),
    st.sampled_from([True, 88.0, "X", None]),
    st.integers(0, 255).map(Index),
)
mask_chars = st.one_of(
    st.characters(max_codepoint=0x7F),
    st.characters(min_codepoint=0x80, max_codepoint=0xFF),
    any_char,
    st.text(max_size=3),
    st.binary(max_size=5),
    st.binary(max_size=5).map(bytearray),
    st.sampled_from([None, 88, 1.0, ["X"]]),
)

OTHER = {"k": ints, "mask_byte": mask_bytes, "mask_char": mask_chars}


@st.composite
def calls(draw, name):
    """Positional and keyword arguments of one call of `name`; the mask_char default is
    sometimes left out."""
    params = ("seq",) + reference.PARAMETERS[name]
    values = [draw(seq_args)] + [draw(OTHER[p]) for p in params[1:]]
    if name == "mask_positions" and draw(st.booleans()):
        params, values = params[:1], values[:1]
    positional = draw(st.integers(0, len(params)))
    args = tuple(values[:positional])
    kwargs = dict(zip(params[positional:], values[positional:]))
    return args, kwargs


@pytest.mark.parametrize("name", NAMES)
def test_module_matches_model(name):
    function = checked(getattr(codtok, name))

    @PROFILE
    @given(calls(name))
    def check(call):
        args, kwargs = call
        problem = reference.mismatch(name, function, *args, **kwargs)
        assert problem is None, problem

    check()




# --- neighbourhoods: every prefix, every kind, every k ---------------------------------------


def _prefix_kinds(base):
    """The sequences of a neighbourhood: every byte prefix as bytes and bytearray, and str forms:
    the character prefixes of a text, or for raw bytes their Latin-1 reading and their reading
    with undecodable bytes as lone surrogates (which have no UTF-8 form)."""
    if isinstance(base, str):
        data = _utf8(base)
        strs = [base[:i] for i in range(len(base) + 1)]
    else:
        data = base
        strs = [data[:i].decode("latin-1") for i in range(len(data) + 1)]
        strs.append(data.decode("utf-8", "surrogateescape"))
    seqs = [data[:i] for i in range(len(data) + 1)]
    seqs += [bytearray(s) for s in seqs]
    return seqs + strs


@st.composite
def neighbourhoods(draw, name):
    base = draw(st.one_of(texts, raw_bytes))
    params = reference.PARAMETERS[name]
    masks = [draw(st.integers(0, 255)), draw(st.integers(INT32_MIN, INT32_MAX))]
    chars = [draw(mask_chars), draw(st.characters(max_codepoint=0xFF))]
    return base, params, masks, chars


def _extra_args(params, n, masks, chars):
    """Argument tuples after `seq` for a sequence of n bytes."""
    if not params:
        return [()]
    if params == ("mask_char",):
        return [(), *((c,) for c in chars)]
    ks = [*range(-1, n + 2), INT32_MIN, INT32_MAX]
    if params == ("k",):
        return [(k,) for k in ks]
    return [(k, m) for k in ks for m in masks]


@pytest.mark.parametrize("name", NAMES)
def test_neighbourhoods_match_model(name):
    function = checked(getattr(codtok, name))
    cases = 0

    @settings(PROFILE, max_examples=NEIGHBOURHOOD_EXAMPLES)
    @given(neighbourhoods(name))
    def check(hood):
        nonlocal cases
        base, params, masks, chars = hood
        for seq in _prefix_kinds(base):
            n = len(seq.encode("utf-8", "surrogatepass")) if isinstance(seq, str) else len(seq)
            for extra in _extra_args(params, n, masks, chars):
                problem = reference.mismatch(name, function, seq, *extra)
                assert problem is None, problem
                cases += 1

    started = time.monotonic()
    rounds = 0
    while True:
        check()
        rounds += 1
        if cases >= CASES_PER_FUNCTION:
            break
    if CASES_PER_FUNCTION:
        print(f"\n{name}: {cases} calls compared in {rounds} rounds, "
              f"{time.monotonic() - started:.0f} s")


# --- long sequences: the block loops of the scans and their tails -----------------------------

# Long scans run in blocks (8, 16, 32 or 64 bytes, 96 bytes of codons); a sequence of a few
# hundred bytes reaches every block loop, and its last few dozen prefixes end in every tail.
LONG_MAX = {"mask_positions": 80, "tokenize_gapped_bytes": 160, "tokenize_gapped_str": 160}
TAILS = 40
LONG_EXAMPLES = {"ci": 20 if EMULATED else 60, "long": 2_000}[PROFILE_NAME]


def _edit(data, edits):
    data = bytearray(data)
    for position, value in edits:
        if data:
            data[position % len(data)] = value
    return bytes(data)


long_bytes = st.builds(
    lambda unit, repeats, edits: _edit(unit * repeats, edits),
    st.one_of(st.text(alphabet=a, min_size=1, max_size=12).map(str.encode) for a in ALPHABETS),
    st.integers(1, 80),
    st.lists(st.tuples(st.integers(0, 10_000), st.integers(0, 255)), max_size=3),
)
# Text with characters beyond ASCII at a few places, as a str.
long_texts = st.builds(
    lambda data, inserts: _insert_chars(data.decode("ascii", "replace"), inserts),
    long_bytes,
    st.lists(st.tuples(st.integers(0, 10_000), any_char), max_size=2),
)


def _insert_chars(text, inserts):
    for position, char in inserts:
        position %= len(text) + 1
        text = text[:position] + char + text[position:]
    return text


@pytest.mark.parametrize("name", NAMES)
def test_long_sequences_match_model(name):
    function = checked(getattr(codtok, name))
    limit = LONG_MAX.get(name, 1_000)
    params = reference.PARAMETERS[name]

    @settings(PROFILE, max_examples=LONG_EXAMPLES)
    @given(st.one_of(long_bytes, long_texts), st.integers(1, 5), mask_bytes, mask_chars)
    def check(base, k, mask_byte, mask_char):
        base = base[:limit]
        seqs = [base[:len(base) - i] for i in range(min(TAILS, len(base) + 1))]
        if isinstance(base, bytes):
            seqs += [bytearray(s) for s in seqs]
            seqs += [s.decode("latin-1") for s in seqs[:len(seqs) // 2]]
        extra = {(): (), ("k",): (k,), ("k", "mask_byte"): (k, mask_byte),
                 ("mask_char",): (mask_char,)}[params]
        for seq in seqs:
            problem = reference.mismatch(name, function, seq, *extra)
            assert problem is None, problem

    check()
