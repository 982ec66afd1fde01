#!/usr/bin/env bash
# The long run of the property tests: at least 1,000,000 calls of each function compared with the
# model in tests/model/reference.py, besides 40,000 single generated calls each. Takes tens of minutes;
# runs niced. Extra arguments go to pytest (for example -k tokenize_str to run one function).
# The log, with the number of calls compared per function, is kept in build/properties-long.log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv-long ".[test]" -C build-dir=build/long
mkdir -p build
export CODTOK_HYPOTHESIS_PROFILE=long
start=$(date +%s)
nice -n 10 .venv-long/bin/python -m pytest tests/module/test_properties.py -p no:cacheprovider -s -q "$@" \
    2>&1 | tee build/properties-long.log
status=${PIPESTATUS[0]}
echo "== long property run: exit $status after $(( $(date +%s) - start )) s" | tee -a build/properties-long.log
exit "$status"
