"""The skips a test run on a runner may have: fails when pytest's report (--junitxml) holds a
skipped test whose reason is not allowed on this platform.

A test that cannot mean anything on a platform skips with its reason; under CI a missing
prerequisite fails instead (tests/conftest.py, skip_or_fail). What is left is a skip decided by
the platform, and this list says which of them each platform may have, so a skip that should not
happen on it (a prerequisite a test skips for without skip_or_fail, an image that changed) fails
the run instead of passing unseen. The release's test runs (pyproject.toml's
[tool.cibuildwheel] test-command, the sdist job) and the checks workflow's suites run it after
pytest, with the platform it runs on (sys.platform).

Usage: python .github/check_skips.py REPORT.xml
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# Each reason is a regular expression that must match the start of the skip's message. The
# same test may skip on one platform and have to run on another.
ON_EVERY_PLATFORM = [
    # The release installs the wheel with its `test` extra alone; the checks workflow installs
    # the examples' libraries too and runs them.
    r"needs [\w.]+: python3\.13 -m pip install '\.\[(examples|dask|lm)\]' in the checkout",
    # The README's install route from a fresh clone: a stage of .ci/run of its own.
    r"an install route, run with --install",
    # The DataLoader example's tests: no extra installs PyTorch, whose wheel here is several GB.
    r"torch not installed",
]
# The dataframe libraries whose columns codtok_batch takes: the wheel tests under emulation
# install pyarrow and numpy alone (tests/batch/_kinds.py decides the reason by the platform).
EMULATED_COLUMNS = r"(pandas|polars|datasets|dask) (is not installed|does not load) under "
NOT_LINUX = [
    r"reads the address space size from /proc",
    r"reads the module as an ELF file",
    r"scripts/wheel\.sh runs under bash on Linux",
    r"the route's commands are those of a Linux shell",
]
ALLOWED = {
    "linux": ON_EVERY_PLATFORM + [
        EMULATED_COLUMNS + "qemu-user",
        # The sdist's suite: the sdist leaves the repository's tools out on purpose.
        r"the benchmark \(bench/\) is a tool of the repository, not shipped in the sdist",
        r"scripts/wheel\.sh is a tool of the repository, not shipped in the sdist",
        r"CI's stage table \(\.ci/run\) is a tool of the repository, not shipped in the sdist",
        r"not a git checkout \(the sdist leaves out files the Markdown links name\)",
        # ... and so test_docs.py's table of the Markdown files' links is empty there.
        r"got empty parameter set for \(path, target\)",
    ],
    "darwin": ON_EVERY_PLATFORM + NOT_LINUX,
    "win32": ON_EVERY_PLATFORM + NOT_LINUX + [
        EMULATED_COLUMNS + "wine",
        r"a cluster of worker processes over TCP is not what Windows tests",
        r"on Windows the module binds python313\.dll by name",
        # python.org's Windows builds have _testcapi only with their test suite, which the
        # NuGet package cibuildwheel installs leaves out.
        r"no _testcapi in this Windows interpreter",
        r"Ctrl-C is a console event on Windows, not a signal a test sends",
        # tests/batch/test_kmers.py: calloc's 2 GiB are not pages mapped when touched there.
        r"Windows commits the 2 GiB of counters whole",
        # Only the wine stand-in of scripts/wheel.sh, decided by a check for wine.
        r"NumPy's Windows build calls UCRT functions wine lacks",
    ],
}


def main(report, platform):
    allowed = [re.compile(reason) for reason in ALLOWED[platform]]
    cases = ElementTree.parse(report).getroot().iter("testcase")
    ran = skipped = 0
    refused = []
    for case in cases:
        ran += 1
        for skip in case.iter("skipped"):
            skipped += 1
            message = skip.get("message", "")
            if message == "collection skipped":
                # A module skipped as a whole: pytest writes its reason into the element's text,
                # as the repr of (path, line, "Skipped: REASON").
                found = re.search(r"""(['"])Skipped: (.*)\1\)\s*$""", skip.text or "")
                message = found[2] if found else message
            if not any(reason.match(message) for reason in allowed):
                where = "::".join(filter(None, (case.get("classname"), case.get("name"))))
                refused.append(f"{where}: {message}")
    if ran == 0:
        sys.exit(f"error: {report} holds no test")
    if refused:
        print(f"error: {len(refused)} skip(s) with a reason not allowed on {platform} "
              "(.github/check_skips.py lists those that are):", file=sys.stderr)
        for line in refused:
            print(f"  {line}", file=sys.stderr)
        sys.exit(1)
    print(f"{report}: {ran} tests, {skipped} skipped, each for a reason allowed on {platform}")


if __name__ == "__main__":
    main(sys.argv[1], sys.platform)
