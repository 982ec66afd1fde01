"""C-native sequence translation and tokenization"""

# Types of the compiled codtok module. It is a single extension module rather than a package, so
# its types ship as this stub-only package beside it in the wheel. Every `seq` is read as bytes: a
# str through its UTF-8 form, bytes and bytearray as they are.

def translate_linear(seq: str | bytes | bytearray) -> str:
    """Translate nucleotide sequence to amino acids (linear, incomplete codon → '_')"""

def translate_bidi(seq: str | bytes | bytearray) -> str:
    """Translate nucleotide sequence to amino acids (bidirectional, gap '_' inserted)"""

def aa_to_reduced(seq: str | bytes | bytearray) -> str:
    """Convert amino acid sequence to reduced alphabet"""

def tokenize_bytes(seq: str | bytes | bytearray, k: int) -> list[bytes]:
    """Sliding window k-mers as list[bytes]"""

def tokenize_str(seq: str | bytes | bytearray, k: int) -> list[str]:
    """Sliding window k-mers as list[str]"""

def tokenize_gapped_bytes(seq: str | bytes | bytearray, k: int, mask_byte: int) -> list[bytes]:
    """Gapped k-mers (each position masked) as list[bytes]"""

def tokenize_gapped_str(seq: str | bytes | bytearray, k: int, mask_byte: int) -> list[str]:
    """Gapped k-mers (each position masked) as list[str]"""

def mask_positions(seq: str | bytes | bytearray, mask_char: str = "X") -> list[str]:
    """Return list[str] with each position replaced by mask_char"""

def is_coding(seq: str | bytes | bytearray) -> bool:
    """Return True iff all characters are standard amino-acid letters"""

def is_canonical(seq: str | bytes | bytearray) -> bool:
    """Return True iff seq starts with C, ends with F or W, all standard AA"""
