#!/usr/bin/env bash
# Builds codtok into .venv (Python 3.13) and runs the demo on the bundled sample sequences.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv .
exec .venv/bin/python demo/demo.py "$@"
