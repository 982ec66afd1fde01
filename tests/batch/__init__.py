"""Tests of codtok_batch, the column module: each function over whole columns, checked row by row
against codtok's own function for that row.

A package, so that its conftest.py is imported as batch.conftest and does not take the place of
tests/conftest.py, which the suite's other files import by the name conftest.
"""
