"""Applies a unified diff to a folder, strictly: each hunk must find its old lines exactly at the
line it names, or nothing is written and the exit status is 1. No fuzz, no offsets.

    python apply_patch.py PATCH ROOT

Paths in the patch lose their first component (a/, b/), as with `patch -p1`. Text before a file's
"--- " line is a comment. Only changes to existing files are understood, as `diff -u` writes them.
"""

import pathlib
import re
import sys

HUNK = re.compile(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


class Mismatch(Exception):
    pass


def lines_of(text):
    """The lines of `text` with their ends, split at "\\n" only, as diff counts them."""
    lines = [line + "\n" for line in text.split("\n")]
    lines[-1] = lines[-1][:-1]
    return lines if lines[-1] else lines[:-1]


def parse(lines):
    """{path: [(first old line, old lines, new lines)]} of the patch, in its order."""
    files, path, i = {}, None, 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("--- ") and i < len(lines) and lines[i].startswith("+++ "):
            path = lines[i][4:].split("\t")[0].strip().partition("/")[2]
            if not path or ".." in pathlib.PurePosixPath(path).parts or path in files:
                raise Mismatch(f"unusable path in the patch: {path}")
            files[path] = []
            i += 1
        elif line.startswith("@@"):
            match = HUNK.match(line)
            if path is None or match is None:
                raise Mismatch(f"patch line {i}: hunk without a file or with a bad header")
            start, old_count, _, new_count = (int(n) if n else 1 for n in match.groups())
            old, new = [], []
            while len(old) < old_count or len(new) < new_count:
                body = lines[i] if i < len(lines) else ""
                i += 1
                body = " \n" if body == "\n" else body
                if body[:1] not in (" ", "-", "+"):
                    raise Mismatch(f"patch line {i}: the hunk ends before its line counts say")
                if body[0] != "+":
                    old.append(body[1:])
                if body[0] != "-":
                    new.append(body[1:])
            if len(old) != old_count or len(new) != new_count:
                raise Mismatch(f"patch line {i}: the hunk has more lines than its header says")
            files[path].append((start, old, new))
        elif line.startswith("\\"):
            raise Mismatch(f"patch line {i}: a file without a final newline is not understood")
    if not files:
        raise Mismatch("the patch changes no file")
    return files


def patched(text, hunks, path):
    original = lines_of(text)
    result, done = [], 0
    for start, old, new in hunks:
        at = start - 1 if old else start
        if at < done or original[at:at + len(old)] != old:
            raise Mismatch(f"{path}: the hunk at line {start} does not match the file")
        result += original[done:at] + new
        done = at + len(old)
    return "".join(result + original[done:])


def main(patch, root):
    root = pathlib.Path(root)
    try:
        files = parse(lines_of(pathlib.Path(patch).read_text(encoding="utf-8")))
        texts = {}
        for path, hunks in files.items():
            target = root / path
            if not target.is_file():
                raise Mismatch(f"{path}: no such file under {root}")
            texts[target] = patched(target.read_bytes().decode("utf-8"), hunks, path)
    except Mismatch as problem:
        print(f"{patch}: {problem}", file=sys.stderr)
        return 1
    for target, text in texts.items():
        target.write_bytes(text.encode("utf-8"))
        print(f"patched {target}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
