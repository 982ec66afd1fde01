"""The vector loops an installed wheel's modules say they chose, against what the platform must
choose: run after a wheel is installed, by each wheel stage of .ci/run (scripts/wheel-checks.sh,
run_suite and check_wheel_x86_64) and on the release's runners, so a wheel whose module runs its
plain loops where a vector one belongs fails on that platform instead of passing slowly.

A module reports its loops through a loops() function returning a mapping of family to loop
("codon": "avx2", ...). codtok_batch is the module that will; until it is installed with one, this
says so and passes, so no run fails on a report that does not exist yet.

Usage: python .github/loop_report.py [--expect FAMILY=LOOP,...]
"""

import argparse
import importlib
import sys

MODULES = ["codtok_batch"]


def parse(text):
    pairs = [item.split("=", 1) for item in text.split(",") if item]
    if any(len(pair) != 2 for pair in pairs):
        sys.exit(f"error: --expect wants FAMILY=LOOP,..., not {text!r}")
    return dict(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--expect", type=parse, help="FAMILY=LOOP,... that the platform must choose")
    args = parser.parse_args()
    failed = False
    for name in MODULES:
        try:
            module = importlib.import_module(name)
        except ModuleNotFoundError as error:
            if error.name != name:
                raise
            print(f"loop report: no module {name} in this wheel yet")
            continue
        if not hasattr(module, "loops"):
            print(f"loop report: {name} has no loop report (loops()) yet")
            continue
        loops = dict(module.loops())
        print(f"loop report: {name}: " + ",".join(f"{k}={v}" for k, v in sorted(loops.items())))
        if args.expect is not None:
            wrong = {family: (loops.get(family), loop) for family, loop in args.expect.items()
                     if loops.get(family) != loop}
            for family, (got, want) in sorted(wrong.items()):
                print(f"error: {name} chose {got} for {family}, where this platform runs {want}",
                      file=sys.stderr)
            failed |= bool(wrong)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
