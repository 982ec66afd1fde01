"""Whether the suite runs against the sanitizer build (scripts/sanitize.sh sets
CODTOK_SANITIZED=1), and a marker for the few tests that cannot run there: the sanitizer reserves
its shadow memory up front, so limits on the address space fail for reasons of its own."""

import os

import pytest

SANITIZED = os.environ.get("CODTOK_SANITIZED") == "1"

skip_if_sanitized = pytest.mark.skipif(
    SANITIZED, reason="not meaningful under the sanitizer build (CODTOK_SANITIZED=1)")
