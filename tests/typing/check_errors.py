"""Compares a type checker's report on wrong.py with the errors its "# E:" comments expect.

Usage: check_errors.py mypy|pyright SCRIPT REPORT. For mypy each marked line must give an error
with the code in brackets and the rest of the comment in its message; for pyright, whose wording
differs, an error on each marked line is enough. An error on an unmarked line fails too.
"""

import re
import sys
from pathlib import Path

REPORT_LINE = {
    "mypy": re.compile(r"^(?P<path>.+?):(?P<line>\d+): error: (?P<message>.*)$"),
    "pyright": re.compile(r"^\s*(?P<path>.+?):(?P<line>\d+):\d+ - error: (?P<message>.*)$"),
}
EXPECTED = re.compile(r"# E: \[(?P<code>[a-z-]+)\] (?P<fragment>.+)$")


def main(tool, script, report):
    expected = {}
    for number, text in enumerate(Path(script).read_text().splitlines(), start=1):
        if match := EXPECTED.search(text):
            expected[number] = match["code"], match["fragment"].strip()
    found = {}
    for text in Path(report).read_text().splitlines():
        if (match := REPORT_LINE[tool].match(text)) and Path(match["path"]).name == Path(script).name:
            found.setdefault(int(match["line"]), []).append(match["message"])

    faults = []
    for number, (code, fragment) in sorted(expected.items()):
        messages = found.pop(number, [])
        if not messages:
            faults.append(f"line {number}: no error, expected [{code}] {fragment}")
        elif tool == "mypy" and not any(
            m.endswith(f"[{code}]") and fragment in m for m in messages
        ):
            faults.append(f"line {number}: expected [{code}] {fragment}, got {messages}")
    for number, messages in sorted(found.items()):
        faults.append(f"line {number}: unexpected {messages}")

    for fault in faults:
        print(f"{script}: {fault}", file=sys.stderr)
    if not expected:
        print(f"{script}: no '# E:' lines", file=sys.stderr)
        return 1
    print(f"{tool}: {len(expected)} expected errors in {Path(script).name}, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
