"""Fuzz harness: all ten functions on fuzzer-made arguments, each result checked against the
pure-Python model in tests/model/reference.py. Any difference, and any crash, is a finding.

    python fuzz/fuzz_codtok.py [libFuzzer options] [corpus dir]

scripts/fuzz.sh runs it for a bounded time.
"""

import pathlib
import sys

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "model"))

with atheris.instrument_imports():
    import reference

import codtok

NAMES = reference.NAMES
FUNCTIONS = [getattr(codtok, name) for name in NAMES]
INT32_MIN, INT32_MAX = reference.INT32_MIN, reference.INT32_MAX
# The gapped tokenizers and mask_positions make output quadratic in the length; short sequences
# keep every execution fast and reach every branch.
MAX_BYTES = 48
# The functions whose work is linear in the length also get long sequences (repeats of the
# fuzzer's bytes), which reach the block loops of the scans and their tails.
LINEAR = {"translate_linear", "translate_bidi", "aa_to_reduced", "is_coding", "is_canonical",
          "tokenize_bytes", "tokenize_str"}


def make_seq(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind == 9:
        return fdp.PickValueInList([None, 3, [65], memoryview(b"AC"), 1.5])
    raw = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, MAX_BYTES))
    if kind == 0:
        return raw
    if kind == 1:
        return bytearray(raw)
    if kind == 2:
        # Valid UTF-8 reads as its text; other bytes become lone surrogates (no UTF-8 form).
        return raw.decode("utf-8", "surrogateescape")
    if kind == 3:
        return raw.decode("latin-1")
    if kind == 4:
        # Any code point, surrogates included.
        return fdp.ConsumeUnicodeNoSurrogates(MAX_BYTES // 4) if fdp.ConsumeBool() else \
            fdp.ConsumeUnicode(MAX_BYTES // 4)
    if kind == 5:
        # Nucleotide and amino-acid letters, picked by the fuzzer's bytes.
        alphabet = b"ACGTNacgtACDEFGHIKLMNPQRSTVWYX*_" if fdp.ConsumeBool() else b"ACGT"
        return bytes(alphabet[b % len(alphabet)] for b in raw).decode("ascii")
    if kind == 6:
        return reference.StrSub(raw.decode("utf-8", "replace"))
    if kind == 7:
        return reference.BytesSub(raw)
    return reference.BytearraySub(raw)


def make_int(fdp, n):
    choice = fdp.ConsumeIntInRange(0, 7)
    if choice <= 4:
        return fdp.ConsumeIntInRange(-2, n + 2)
    if choice == 5:
        return fdp.ConsumeInt(5)  # 40-bit signed: both 32-bit limits and beyond
    if choice == 6:
        return fdp.PickValueInList([INT32_MIN, INT32_MAX, INT32_MIN - 1, INT32_MAX + 1, True, False])
    return fdp.PickValueInList([2.0, "2", None, b"\x02"])


def make_mask_byte(fdp):
    choice = fdp.ConsumeIntInRange(0, 4)
    if choice <= 2:
        return fdp.ConsumeIntInRange(0, 255)
    if choice == 3:
        return fdp.ConsumeInt(4)
    return fdp.ConsumeInt(5)


def make_mask_char(fdp):
    choice = fdp.ConsumeIntInRange(0, 6)
    if choice <= 2:
        return chr(fdp.ConsumeIntInRange(0, 0xFF))
    if choice == 3:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 3))
    if choice == 4:
        return fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 5))
    if choice == 5:
        return bytearray(fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 5)))
    return fdp.PickValueInList([None, 88, 1.0])


def seq_len(seq):
    if isinstance(seq, str):
        return len(seq.encode("utf-8", "surrogatepass"))
    return len(seq) if isinstance(seq, (bytes, bytearray)) else 0


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    index = fdp.ConsumeIntInRange(0, len(NAMES) - 1)
    name = NAMES[index]
    seq = make_seq(fdp)
    if name in LINEAR and isinstance(seq, (str, bytes, bytearray)) and fdp.ConsumeBool():
        seq = seq * fdp.ConsumeIntInRange(2, 24)
    n = seq_len(seq)
    params = reference.PARAMETERS[name]
    args = [seq]
    for param in params:
        if param == "k":
            args.append(make_int(fdp, n))
        elif param == "mask_byte":
            args.append(make_mask_byte(fdp))
        elif fdp.ConsumeBool():
            args.append(make_mask_char(fdp))
    problem = reference.mismatch(name, FUNCTIONS[index], *args)
    if problem is not None:
        raise AssertionError(problem)


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
