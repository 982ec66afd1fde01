"""A pure-Python model of the ten codtok functions, the oracle of the property tests, the fuzz
harness and the thread tests.

It is written from the documented behaviour, not from the C++: the same argument conversions
(the binding's integer and single-character rules), the same order of checks, the same tables
written out by their definitions, and every str result decoded strictly with bytes.decode, so a
failing decode raises the very UnicodeDecodeError (reason, start, end, object) the module must
raise. Slow by design; only for small inputs.

`call(name, *args, **kwargs)` runs one model function. Failures of the binding's call matching are
raised as `CallMismatch`, a TypeError subclass, so a comparison can check the message prefix that
the binding uses ("<name>(): incompatible function arguments").
"""

import operator

NAMES = (
    "translate_linear",
    "translate_bidi",
    "aa_to_reduced",
    "tokenize_bytes",
    "tokenize_str",
    "tokenize_gapped_bytes",
    "tokenize_gapped_str",
    "mask_positions",
    "is_coding",
    "is_canonical",
)

# Parameter names after `seq`, and the one default.
PARAMETERS = {
    "translate_linear": (),
    "translate_bidi": (),
    "aa_to_reduced": (),
    "tokenize_bytes": ("k",),
    "tokenize_str": ("k",),
    "tokenize_gapped_bytes": ("k", "mask_byte"),
    "tokenize_gapped_str": ("k", "mask_byte"),
    "mask_positions": ("mask_char",),
    "is_coding": (),
    "is_canonical": (),
}
DEFAULTS = {"mask_positions": {"mask_char": "X"}}

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

SEQ_TYPE_MESSAGE = "expected str, bytes, or bytearray"
K_RANGE_MESSAGE = "k must be between 1 and sequence length"

# --- tables, from their definitions --------------------------------------------------------

# Codes of the four upper-case nucleotide letters, in the order the codon table uses.
NUCLEOTIDE_CODE = {ord("A"): 0, ord("T"): 1, ord("G"): 2, ord("C"): 3}

# The standard genetic code, indexed by 16 * first + 4 * second + third code; "*" is a stop.
BASES = "ATGC"
_GENETIC_CODE = {
    # first base T
    "TTT": "F", "TTC": "F", "TTA": "L", "TTG": "L",
    "TCT": "S", "TCC": "S", "TCA": "S", "TCG": "S",
    "TAT": "Y", "TAC": "Y", "TAA": "*", "TAG": "*",
    "TGT": "C", "TGC": "C", "TGA": "*", "TGG": "W",
    # first base C
    "CTT": "L", "CTC": "L", "CTA": "L", "CTG": "L",
    "CCT": "P", "CCC": "P", "CCA": "P", "CCG": "P",
    "CAT": "H", "CAC": "H", "CAA": "Q", "CAG": "Q",
    "CGT": "R", "CGC": "R", "CGA": "R", "CGG": "R",
    # first base A
    "ATT": "I", "ATC": "I", "ATA": "I", "ATG": "M",
    "ACT": "T", "ACC": "T", "ACA": "T", "ACG": "T",
    "AAT": "N", "AAC": "N", "AAA": "K", "AAG": "K",
    "AGT": "S", "AGC": "S", "AGA": "R", "AGG": "R",
    # first base G
    "GTT": "V", "GTC": "V", "GTA": "V", "GTG": "V",
    "GCT": "A", "GCC": "A", "GCA": "A", "GCG": "A",
    "GAT": "D", "GAC": "D", "GAA": "E", "GAG": "E",
    "GGT": "G", "GGC": "G", "GGA": "G", "GGG": "G",
}
CODON_TABLE = "".join(_GENETIC_CODE[a + b + c] for a in BASES for b in BASES for c in BASES)

STANDARD_AA = frozenset(b"ACDEFGHIKLMNPQRSTVWY")

_REDUCED_GROUPS = {
    "AILV": "l", "CM": "s", "DE": "c", "HKR": "b", "NQ": "m", "ST": "h",
    "F": "F", "G": "G", "P": "P", "W": "W", "Y": "Y", "*": "*", "X": "X", "_": "_",
}
REDUCED = {ord(letter): ord(out) for group, out in _REDUCED_GROUPS.items() for letter in group}


# --- errors --------------------------------------------------------------------------------

class CallMismatch(TypeError):
    """The binding refused the call before the operation ran (argument matching or conversion)."""


# Subclasses of the three accepted kinds, which the functions accept like their bases.
class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class BytearraySub(bytearray):
    pass


# --- argument conversions ------------------------------------------------------------------

def seq_bytes(seq):
    """The bytes an operation works on: the UTF-8 form of a str, the contents of bytes and
    bytearray (subclasses included); anything else is a TypeError."""
    if isinstance(seq, str):
        # A lone surrogate has no UTF-8 form: the strict encoder raises UnicodeEncodeError.
        return str.encode(seq, "utf-8")
    if isinstance(seq, (bytes, bytearray)):
        return bytes(seq)
    raise TypeError(SEQ_TYPE_MESSAGE)


def to_int32(name, value):
    """The binding's int conversion: int (bool too), __index__, then __int__; never float or str;
    the result must fit a signed 32-bit int."""
    if isinstance(value, float):
        raise CallMismatch(name)
    if isinstance(value, int):
        number = int(value)
    elif hasattr(type(value), "__index__"):
        number = operator.index(value)
    elif hasattr(type(value), "__int__") and not isinstance(value, (str, bytes, bytearray)):
        number = int(value)
    else:
        raise CallMismatch(name)
    if not INT32_MIN <= number <= INT32_MAX:
        raise CallMismatch(name)
    return number


def load_char(name, value):
    """First half of the binding's char conversion: which objects it takes at all. Returns the
    raw bytes to judge, or None for None."""
    if value is None:
        return None
    if isinstance(value, str):
        try:
            return str.encode(value, "utf-8")
        except UnicodeEncodeError:
            raise CallMismatch(name) from None
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise CallMismatch(name)


def judge_char(raw):
    """Second half, when the operation receives its char: None and lengths are judged, and a
    two-byte UTF-8 lead of 0xC0 to 0xC3 gives the Latin-1 byte of that code point."""
    if raw is None:
        raise ValueError("Cannot convert None to a character")
    if len(raw) == 0:
        raise ValueError("Cannot convert empty string to a character")
    if 1 < len(raw) <= 4:
        lead = raw[0]
        if lead & 0x80 == 0:
            first_len = 1
        elif lead & 0xE0 == 0xC0:
            first_len = 2
        elif lead & 0xF0 == 0xE0:
            first_len = 3
        else:
            first_len = 4
        if first_len == len(raw):
            if first_len == 2 and lead & 0xFC == 0xC0:
                return ((lead & 0x03) << 6) + (raw[1] & 0x3F)
            raise ValueError("Character code point not in range(0x100)")
    if len(raw) != 1:
        raise ValueError("Expected a character, but multi-character string found")
    return raw[0]


def bind(name, args, kwargs):
    """Matches a call against the one signature of `name`; returns the parameter values after
    `seq`, converted, with the char still to be judged. Raises CallMismatch like the binding."""
    params = ("seq",) + PARAMETERS[name]
    if len(args) > len(params):
        raise CallMismatch(name)
    values = dict(zip(params, args))
    for key, value in kwargs.items():
        if key not in params or key in values:
            raise CallMismatch(name)
        values[key] = value
    for key, value in DEFAULTS.get(name, {}).items():
        values.setdefault(key, value)
    if set(values) != set(params):
        raise CallMismatch(name)
    converted = [values["seq"]]
    for key in PARAMETERS[name]:
        if key == "mask_char":
            converted.append(load_char(name, values[key]))
        else:
            converted.append(to_int32(name, values[key]))
    return converted


# --- the operations, on already converted arguments ----------------------------------------

def translate_codon(codon):
    codes = [NUCLEOTIDE_CODE.get(b) for b in codon]
    if None in codes:
        return "X"
    return CODON_TABLE[16 * codes[0] + 4 * codes[1] + codes[2]]


def _linear(data):
    out = [translate_codon(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]
    if len(data) % 3:
        out.append("_")
    return "".join(out)


def op_translate_linear(seq):
    return _linear(seq_bytes(seq))


def op_translate_bidi(seq):
    data = seq_bytes(seq)
    n = len(data)
    if n % 3 == 0:
        return _linear(data)
    q = n // 3
    fill = 3 - n % 3
    g = 4 if n >= 27 else q // 2
    # The sequence read as if `fill` bytes N stood at the gap; the gap's codon is then replaced.
    virtual = data[:3 * g] + b"N" * fill + data[3 * g:]
    out = [translate_codon(virtual[i:i + 3]) for i in range(0, n + fill, 3)]
    out[g] = "_"
    return "".join(out)


def op_aa_to_reduced(seq):
    data = seq_bytes(seq)
    return bytes(REDUCED.get(b, b) for b in data).decode("utf-8")


def op_is_coding(seq):
    data = seq_bytes(seq)
    return len(data) > 0 and all(b in STANDARD_AA for b in data)


def op_is_canonical(seq):
    data = seq_bytes(seq)
    return (len(data) >= 2 and data[0] == ord("C") and data[-1] in b"FW"
            and all(b in STANDARD_AA for b in data))


def check_k_range(k, n):
    if k < 1 or k > n:
        raise ValueError(K_RANGE_MESSAGE)


def _windows(data, k):
    check_k_range(k, len(data))
    return [data[i:i + k] for i in range(len(data) - k + 1)]


def op_tokenize_bytes(seq, k):
    return _windows(seq_bytes(seq), k)


def op_tokenize_str(seq, k):
    return [window.decode("utf-8") for window in _windows(seq_bytes(seq), k)]


def _gapped(data, k, mask_byte):
    mask = mask_byte & 0xFF
    out = []
    for window in _windows(data, k):
        for p in range(k):
            element = bytearray(window)
            element[p] = mask
            out.append(bytes(element))
    return out


def op_tokenize_gapped_bytes(seq, k, mask_byte):
    return _gapped(seq_bytes(seq), k, mask_byte)


def op_tokenize_gapped_str(seq, k, mask_byte):
    data = seq_bytes(seq)
    check_k_range(k, len(data))
    # Decoded one by one, so the first element that is not UTF-8 by itself is the one that fails.
    return [element.decode("utf-8") for element in _gapped(data, k, mask_byte)]


def op_mask_positions(seq, mask_char):
    data = seq_bytes(seq)
    out = []
    for i in range(len(data)):
        copy = bytearray(data)
        copy[i] = mask_char
        out.append(bytes(copy).decode("utf-8"))
    return out


_OPERATIONS = {name: globals()["op_" + name] for name in NAMES}


def call(name, *args, **kwargs):
    """The model of `codtok.<name>(*args, **kwargs)`: returns the same value or raises the same
    exception the module must."""
    converted = bind(name, args, kwargs)
    if name == "mask_positions":
        # The char is judged when the operation is entered, before `seq` is looked at.
        converted[1] = judge_char(converted[1])
    return _OPERATIONS[name](*converted)


def outcome(function, *args, **kwargs):
    """('ok', result) or ('raise', exception) of one call, for comparisons."""
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - every exception is part of the behaviour
        return ("raise", error)


def describe_error(name, error):
    """What must agree between two exceptions: the exact type, and the message where the behaviour
    fixes one (all of a Unicode error's fields; the prefix of a call-matching TypeError)."""
    kind = TypeError if isinstance(error, CallMismatch) else type(error)
    if isinstance(error, UnicodeError):
        return (kind, error.encoding, error.object, error.start, error.end, error.reason)
    if isinstance(error, CallMismatch) or (
            kind is TypeError and str(error).startswith(f"{name}(): incompatible function arguments")):
        return (kind, "call mismatch")
    return (kind, str(error))


def same_value(a, b):
    """Equal values of equal types, element types of lists included."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    return a == b


def mismatch(name, module_function, *args, **kwargs):
    """None when the module and the model agree on this call; otherwise a text that shows both."""
    got = outcome(module_function, *args, **kwargs)
    want = outcome(call, name, *args, **kwargs)
    if got[0] == want[0] == "ok":
        if same_value(got[1], want[1]):
            return None
    elif got[0] == want[0] == "raise":
        if describe_error(name, got[1]) == describe_error(name, want[1]):
            return None
    return f"{name}{(args, kwargs)!r}: module {got!r}, model {want!r}"
