"""Eight threads calling all ten functions at once on the same str, bytes and bytearray objects get
what one thread gets."""

import sys
import threading

import pytest

import codtok
import reference
from conftest import address_space_limit_ignored

THREADS = 8
# Under qemu-user (known by the address-space limit it ignores) 300 rounds outlast the threads'
# five minutes to finish; 30 still interleave every call with the others many times.
ROUNDS = 30 if address_space_limit_ignored() else 300

TEXT = "ATGGCTTGGAAACTTTGGGCATTAAGGCCASSLGQAYEQYF"
SHARED = {
    "str": TEXT,
    "str-nonascii": TEXT[:10] + "é" + TEXT[10:],
    "bytes": TEXT.encode(),
    "bytes-invalid": TEXT.encode()[:12] + b"\xff" + TEXT.encode()[12:],
    "bytearray": bytearray(TEXT.encode()),
}


def _calls():
    calls = []
    for seq in SHARED.values():
        calls += [
            ("translate_linear", (seq,)),
            ("translate_bidi", (seq,)),
            ("aa_to_reduced", (seq,)),
            ("tokenize_bytes", (seq, 4)),
            ("tokenize_str", (seq, 3)),
            ("tokenize_str", (seq, 100)),
            ("tokenize_gapped_bytes", (seq, 3, 88)),
            ("tokenize_gapped_str", (seq, 2, 78)),
            ("mask_positions", (seq,)),
            ("mask_positions", (seq, "é")),
            ("is_coding", (seq,)),
            ("is_canonical", (seq[28:],)),
        ]
    return calls


CALLS = _calls()


def _run_all():
    return [reference.outcome(getattr(codtok, name), *args) for name, args in CALLS]


def _same(name, a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return reference.same_value(a[1], b[1])
    return reference.describe_error(name, a[1]) == reference.describe_error(name, b[1])


@pytest.fixture
def frequent_switches():
    """Makes the interpreter hand the lock between threads as often as it can."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_threads_get_the_results_of_one_thread(frequent_switches):
    expected = _run_all()
    # One thread agrees with the model, so the comparison below is against the right results.
    for (name, args), got in zip(CALLS, expected):
        assert _same(name, got, reference.outcome(reference.call, name, *args)), (name, args)

    start = threading.Barrier(THREADS)
    differences = []
    errors = []

    def worker():
        try:
            start.wait()
            for _ in range(ROUNDS):
                for (name, args), want, got in zip(CALLS, expected, _run_all()):
                    if not _same(name, want, got):
                        differences.append((name, args, got))
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    assert differences == []
    # The shared arguments are untouched.
    assert SHARED["bytearray"] == bytearray(TEXT.encode())
