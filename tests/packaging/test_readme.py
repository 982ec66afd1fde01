"""Every `>>>` example of the README runs against the module and shows what the README shows, so the
README cannot drift from the module."""

import doctest
import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"

# The README shows a failing call with the error's last line alone ("UnicodeDecodeError: ..."),
# without the traceback header doctest looks for; such an expected output stands for that error.
ERROR_LINE = re.compile(r"[A-Za-z_][\w.]*(Error|Exception): .*\n")


def readme_doctest():
    """The README's ```python blocks as one doctest, at their lines in the file."""
    kept, language = [], None
    for line in README.read_text(encoding="utf-8").splitlines(keepends=True):
        if line.strip().startswith("```"):
            language = line.strip()[3:] if language is None else None
            kept.append("\n")
        else:
            kept.append(line if language == "python" else "\n")
    test = doctest.DocTestParser().get_doctest("".join(kept), {}, README.name, str(README), 0)
    for example in test.examples:
        if example.exc_msg is None and ERROR_LINE.fullmatch(example.want):
            example.exc_msg = example.want
    return test


def test_every_example_is_in_a_python_block():
    prompts = re.findall(r"^\s*>>> ", README.read_text(encoding="utf-8"), re.MULTILINE)
    assert len(readme_doctest().examples) == len(prompts)


def test_examples_show_what_the_module_gives():
    test = readme_doctest()
    report = []
    result = doctest.DocTestRunner().run(test, out=report.append)
    assert result.attempted == len(test.examples) > 0
    assert result.failed == 0, "".join(report)
