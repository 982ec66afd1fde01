"""The Markdown files of the repository link only to files and headings that exist: a section
moved from README.md to CONTRIBUTING.md, or renamed, breaks the links to it here, not in a
reader's browser."""

import os
import re
from pathlib import Path

import pytest

from conftest import ROOT

# [text](target) and ![alt](target), a target without spaces, optionally followed by a "title".
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*```.*?^\s*```", re.S | re.M)
CODE_SPAN = re.compile(r"`[^`\n]*`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$", re.M)


def markdown_files():
    """The checkout's Markdown files, outside build/ and hidden folders (the virtual environments);
    none where there is no checkout (the sdist leaves out bench/ and scripts/, which links name)."""
    if not (ROOT / ".git").exists():
        return []
    found = []
    for folder, folders, files in os.walk(ROOT):
        folders[:] = [name for name in folders if name != "build" and not name.startswith(".")]
        found += [Path(folder, name) for name in files if name.endswith(".md")]
    return sorted(found)


def prose(text):
    """The text outside code blocks and code spans, where a link is a link."""
    return CODE_SPAN.sub("", FENCE.sub("", text))


def anchors(path):
    """The anchors GitHub gives a file's headings: lower case, punctuation dropped, spaces as
    hyphens, and -1, -2, ... after a repeated one."""
    seen, found = {}, set()
    for heading in HEADING.findall(FENCE.sub("", path.read_text(encoding="utf-8"))):
        slug = re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower()).replace(" ", "-")
        found.add(f"{slug}-{seen[slug]}" if slug in seen else slug)
        seen[slug] = seen.get(slug, 0) + 1
    return found


def internal_links():
    for path in markdown_files():
        for target in LINK.findall(prose(path.read_text(encoding="utf-8"))):
            if not re.match(r"[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto: ...
                yield pytest.param(path, target, id=f"{path.relative_to(ROOT)}:{target}")


def test_the_user_and_contributor_guides_are_checked():
    names = {path.relative_to(ROOT).as_posix() for path in markdown_files()}
    if not names:
        pytest.skip("not a git checkout (the sdist leaves out files the Markdown links name)")
    assert {"README.md", "CONTRIBUTING.md"} <= names


@pytest.mark.parametrize("path, target", list(internal_links()))
def test_internal_link_resolves(path, target):
    file, _, anchor = target.partition("#")
    linked = (path.parent / file).resolve() if file else path
    assert linked.exists(), f"{path.name} links to {file}, which does not exist"
    if anchor:
        assert linked.suffix == ".md", f"{path.name}: an anchor into {file}, not Markdown"
        assert anchor in anchors(linked), \
            f"{path.name} links to #{anchor} in {linked.name}, which has no such heading"


def test_readme_shows_an_example_within_its_first_400_words():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    before = readme[:readme.index("\n>>> ")]
    assert len(before.split()) <= 400, "README.md: its first example comes after 400 words"
