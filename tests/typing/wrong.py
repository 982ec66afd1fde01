"""Wrong calls that the stubs must make mypy reject. Each marked line must give exactly the error
named after "E:" (its code in brackets and a part of its message); no other line may give one."""

import codtok

codtok.translate_linear(None)  # E: [arg-type] "None"; expected "str | bytes | bytearray"
codtok.translate_bidi(memoryview(b"ATG"))  # E: [arg-type] "memoryview[int]"; expected "str | bytes | bytearray"
codtok.tokenize_str("ACGT", "2")  # E: [arg-type] Argument 2 to "tokenize_str" has incompatible type "str"; expected "int"
codtok.tokenize_bytes(b"ACGT", 2.0)  # E: [arg-type] incompatible type "float"; expected "int"
codtok.tokenize_gapped_str("ACGT", 2)  # E: [call-arg] Missing positional argument "mask_byte"
codtok.mask_positions("ACG", mask_char=ord("X"))  # E: [arg-type] "mask_char" to "mask_positions" has incompatible type "int"; expected "str"
codtok.mask_positions("ACG", mask="X")  # E: [call-arg] Unexpected keyword argument "mask"
kmers: list[str] = codtok.tokenize_bytes(b"ACGT", 2)  # E: [assignment] (expression has type "list[bytes]", variable has type "list[str]")
aa: bytes = codtok.translate_linear(b"ATG")  # E: [assignment] (expression has type "str", variable has type "bytes")
flag: str = codtok.is_canonical("CAF")  # E: [assignment] (expression has type "bool", variable has type "str")
codtok.translate_codon("ATG")  # E: [attr-defined] Module has no attribute "translate_codon"
