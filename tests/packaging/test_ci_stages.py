"""CONTRIBUTING.md's table of CI stages is .ci/run's stage table: a stage added, moved, given
another budget, dependency, command or measured time in one and not the other fails here, with the
table as it should read."""

import re
import shlex

import pytest

from conftest import ROOT

RUN = ROOT / ".ci" / "run"
CONTRIBUTING = ROOT / "CONTRIBUTING.md"
BEGIN = "<!-- the stages: .ci/run's stage_table, checked by tests/packaging/test_ci_stages.py -->"
END = "<!-- end of the stages -->"


def stage_rows():
    text = RUN.read_text(encoding="utf-8")
    table = re.search(r"^stage_table='\n(.*?)^'$", text, re.S | re.M)
    assert table, f"no stage_table='...' in {RUN}"
    rows = []
    for line in table[1].splitlines():
        if not line.strip():
            continue
        name, lane, budget, after, measured, command = line.split(None, 5)
        rows.append((name, lane, budget, after, measured, command))
    return rows


def markdown(rows):
    lines = ["| stage | lane | needs | budget | 2 cores | command |", "|---|---|---|---|---|---|"]
    for name, lane, budget, after, measured, command in rows:
        needs = "" if after == "-" else after.replace(",", ", ")
        lines.append(f"| {name} | {lane} | {needs} | {budget} min | {measured} min "
                     f"| `{command.replace('|', chr(92) + '|')}` |")
    return "\n".join(lines)


@pytest.fixture
def rows():
    if not RUN.exists():
        # Not skip_or_fail: the sdist leaves the CI machinery out on purpose, CI or not.
        pytest.skip("CI's stage table (.ci/run) is a tool of the repository, not shipped in the sdist")
    return stage_rows()


def test_every_row_of_the_stage_table_is_read_whole(rows):
    names = [row[0] for row in rows]
    assert len(names) == len(set(names)), names
    for name, lane, budget, after, measured, command in rows:
        assert lane in {"1", "2", "3", "4", "alone"}, (name, lane)
        assert budget.isdigit() and float(measured) < int(budget), (name, budget, measured)
        # Every needed stage is a row above, as .ci/run requires.
        above = names[:names.index(name)]
        assert after == "-" or all(a in above for a in after.split(",")), (name, after)
        shlex.split(command)


def test_contributing_shows_the_stage_table(rows):
    text = CONTRIBUTING.read_text(encoding="utf-8")
    assert BEGIN in text and END in text, f"CONTRIBUTING.md has no {BEGIN} ... {END} block"
    shown = text.split(BEGIN, 1)[1].split(END, 1)[0].strip()
    expected = markdown(rows)
    assert shown == expected, (
        "CONTRIBUTING.md's CI table differs from .ci/run's stage table; it should read:\n" + expected)
