"""The publish job's check before anything is uploaded: the tag that started the run must be v
followed by the version of every file built for it, so a tag pushed without its version bump in
pyproject.toml fails here instead of trying to publish the old version again (and a mix of
versions is never published at all).

Usage: python .github/check_tag.py TAG FILE...   (the wheels and the sdist, by their names)
"""

import pathlib
import sys

tag, *files = sys.argv[1:]
if not files:
    sys.exit("error: no built files to check the tag against")
versions = {}
for file in map(pathlib.Path, files):
    # codtok-0.1.0-cp313-cp313-win_amd64.whl, codtok-0.1.0.tar.gz
    stem = file.name.removesuffix(".tar.gz") if file.name.endswith(".tar.gz") else file.stem
    name, _, rest = stem.partition("-")
    if name != "codtok" or not rest:
        sys.exit(f"error: {file.name} is not a wheel or sdist of codtok")
    versions.setdefault(rest.split("-")[0], []).append(file.name)
wrong = {version: names for version, names in versions.items() if "v" + version != tag}
if wrong:
    for version, names in sorted(wrong.items()):
        print(f"error: tag {tag} is not v{version}, the version of {', '.join(names)}",
              file=sys.stderr)
    sys.exit(1)
print(f"tag {tag}: the version of all {len(files)} files")
