"""The README's benchmark table is the summary of the committed run.

bench.py writes the summary into bench/results.md between the two markers below, and a full run
copies it into README.md, where the same markers enclose it:

    python bench/readme.py           copy the summary of bench/results.md into README.md
    python bench/readme.py --check   exit 1 when README.md's summary differs from it
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

BEGIN = "<!-- benchmark summary: written by bench/bench.py, copied from bench/results.md -->"
END = "<!-- end of benchmark summary -->"
BLOCK = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results.md"
README = ROOT / "README.md"


def summary(text: str, where: Path) -> str:
    """The one summary block of a file, markers included."""
    found = BLOCK.findall(text)
    if len(found) != 1:
        raise SystemExit(f"{where}: expected one benchmark summary between its markers, "
                         f"found {len(found)}")
    return found[0]


def sync(results: Path = RESULTS, readme: Path = README) -> bool:
    """Puts the summary of results into readme; True when readme changed."""
    block = summary(results.read_text(), results)
    text = readme.read_text()
    summary(text, readme)
    new = BLOCK.sub(lambda _: block, text)
    if new == text:
        return False
    readme.write_text(new)
    return True


def main() -> int:
    if sys.argv[1:] == ["--check"]:
        if summary(RESULTS.read_text(), RESULTS) == summary(README.read_text(), README):
            return 0
        print(f"{README.name}: its benchmark table is not the one of {RESULTS.relative_to(ROOT)}; "
              "run python bench/readme.py", file=sys.stderr)
        return 1
    if sys.argv[1:]:
        raise SystemExit(__doc__)
    print(f"{README.name}: {'updated' if sync() else 'already up to date'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
