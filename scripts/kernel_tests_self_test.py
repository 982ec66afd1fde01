"""The kernel tests tested: each build of them with one fault planted must fail, in the way that names it.

The kernel tests (tests/kernels/kernel_tests.cpp) are the check that the vector loops are alive,
chosen as expected and in bounds; this checks that check. Each case below is one build through
scripts/kernel_tests.py, as the runners call it, with a fault of tests/kernels/harness_faults.hpp
chosen by -DCODTOK_HARNESS_FAULT=NAME (a define nothing else sets), or with an expectation the
build does not meet; the builds compile and run side by side. Linux and macOS (the faults are
counted on mmap's guard pages); run natively by scripts/kernel-tests.sh.

Each fault replaces the kernel of every loop of every family, the AVX-512 VBMI loops too, which
a build tests where the CPU runs them. Where it does not, --simde adds each fault once more in the
SIMDe build of the kernel tests (scripts/kernel_tests.py --simde, a program for AVX2), whose
AVX-512 loops must then be among the loops the fault was planted in.

    python scripts/kernel_tests_self_test.py [--cxx COMPILER] [--out DIR] [--jobs N] [--simde] [CASE...]

CASE: the name of one case below (all of them by default; with --simde, the -simde cases too).

Exits 0 when every case failed as it must, 1 when one did not (its output is shown).
"""

import argparse
import dataclasses
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DRIVER = ROOT / "scripts" / "kernel_tests.py"
# In every faulty program, and in no other build (scripts/wheel.sh looks for it in the wheels).
MARKER = b"codtok harness fault"
FAMILIES = ("codon scan", "reduce", "standard scan", "kmer ids")
WITH_OUTPUT = ("codon scan", "reduce", "kmer ids")
# The families with AVX-512 VBMI loops, which the SIMDe build must test.
WITH_AVX512 = ("codon scan", "reduce", "standard scan")


@dataclasses.dataclass
class Case:
    name: str
    fault: str | None  # CODTOK_HARNESS_FAULT, or None for a build without one
    args: list[str]  # kernel_tests.py's own arguments
    # For a guard-page fault: the page that must stop it, and the families it must be caught in.
    page: str | None = None
    families: tuple[str, ...] = ()
    simde: bool = False  # the SIMDe build (kernel_tests.py --simde), whose AVX-512 loops must be tested


# The longest first (overread: a caught fault on every input of every family).
CASES = [
    Case("overread", "overread", [], "the guard page after the input", FAMILIES),
    # Every vector loop's kernel does nothing; the scalar tail does the work, so the results are
    # right and only the long input's count shows it.
    Case("nothing", "nothing", []),
    # The plain build chooses plain everywhere; an expectation of other loops, one per family, must
    # fail each family, through the driver's --expect (a driver that drops it passes).
    Case("expect", None, ["--loops", "none", "--expect", "codon=avx2,reduce=neon,standard=sse2"]),
    Case("overwrite_after", "overwrite_after", [], "the guard page after the output", WITH_OUTPUT),
    Case("overwrite_before", "overwrite_before", [], "the guard page before the output", WITH_OUTPUT),
]
# The faults once more in the SIMDe build: the AVX-512 loops of a CPU that lacks them.
SIMDE_CASES = [dataclasses.replace(c, name=f"{c.name}-simde", args=["--simde", *c.args], simde=True)
               for c in CASES if c.fault is not None]


def totals(output: str) -> tuple[int, int] | None:
    m = re.search(r"^kernel tests: (\d+) passed, (\d+) failed$", output, re.M)
    return (int(m[1]), int(m[2])) if m else None


def problems(case: Case, status: int, output: str, program: Path) -> list[str]:
    """What is wrong with one case's run: [] when it failed as it must."""
    if "error: the kernel tests did not compile" in output:
        return ["it did not compile"]
    found = []
    if status != 1:
        found.append(f"kernel_tests.py exited with {status}, not 1 (the program's failure)")
    if totals(output) is None:
        found.append("the run did not reach its end (no 'kernel tests: N passed, M failed' line)")
    contents = program.read_bytes() if program.exists() else b""
    if case.fault is None:
        if MARKER in contents:
            found.append(f"a build without CODTOK_HARNESS_FAULT holds {MARKER!r}")
    else:
        if MARKER not in contents:
            found.append(f"the faulty program does not hold {MARKER!r}, which the wheels are scanned for")
        if f"codtok harness fault: {case.fault}, planted on purpose" not in output:
            found.append("the program does not say which fault it carries")

    tested = set(re.findall(r"^(.+): testing (\w+)", output, re.M))
    if case.simde:
        untested = [family for family in WITH_AVX512 if (family, "avx512vbmi") not in tested]
        if untested:
            found.append(f"the SIMDe build did not test the AVX-512 loops of {', '.join(untested)}")
    if case.fault == "nothing":
        vector = {(family, loop) for family, loop in tested if loop != "plain"}
        dead = set(re.findall(r"^FAIL: (.+), (\w+): its kernel did 0 of \d+ on a long input$", output, re.M))
        if not vector:
            found.append("no vector loop was tested here, so the fault could not show")
        if dead != vector:
            found.append(f"vector loops tested: {sorted(vector)}; those failed as doing nothing: {sorted(dead)}")
        if totals(output) and totals(output)[1] != len(dead):
            found.append(f"{totals(output)[1]} failures, not just the {len(dead)} dead loops: the results changed")
    elif case.name == "expect":
        chosen = dict(re.findall(r"^FAIL: (.+) chooses plain, expected (\w+)$", output, re.M))
        want = {"codon scan": "avx2", "reduce": "neon", "standard scan": "sse2"}
        if chosen != want:
            found.append(f"expectation failures {chosen}, expected one for each family: {want}")
        if totals(output) and totals(output)[1] != len(want):
            found.append(f"{totals(output)[1]} failures, not just the {len(want)} expectations")
    else:
        named = re.findall(r"^FAULT: an access to (.+?), testing ", output, re.M)
        if not named:
            found.append(f"no fault on {case.page} was named")
        elif set(named) != {case.page}:
            found.append(f"faults named on {sorted(set(named))}, expected {case.page} alone")
        if "no guard page caught it" in output:
            found.append("inputs whose fault no guard page caught:\n" +
                         "\n".join(line for line in output.splitlines() if "no guard page caught it" in line))
        counts = {family: (int(inputs), int(caught)) for family, inputs, caught in re.findall(
            rf"^harness fault {case.fault}: (.+): (\d+) inputs with an access outside their buffers, "
            r"(\d+) of them caught on a guard page$", output, re.M)}
        for family in case.families:
            inputs, caught = counts.get(family, (0, 0))
            if inputs == 0:
                found.append(f"{family}: the fault reached no input")
            elif caught != inputs:
                found.append(f"{family}: caught on {caught} of the {inputs} inputs the fault reached")
    return found


def run_case(case: Case, cxx: str, out: Path) -> tuple[Case, float, list[str], str]:
    started = time.monotonic()
    program = out / case.name
    program.unlink(missing_ok=True)
    # -O1 after the driver's -O2: faster to compile, and the faults' accesses are volatile.
    extra = ["-O1"] + ([f"-DCODTOK_HARNESS_FAULT={case.fault}"] if case.fault else [])
    command = [sys.executable, str(DRIVER), "--cxx", cxx, "--out", str(program), *case.args, "--", *extra]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")
    return case, time.monotonic() - started, problems(case, result.returncode, result.stdout, program), result.stdout


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Checks that each planted fault fails the kernel tests.")
    parser.add_argument("--cxx", default="g++", help="the compiler command, as kernel_tests.py takes it")
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "kernel-tests" / "self-test")
    parser.add_argument("--jobs", type=int, default=min(3, os.cpu_count() or 1), help="builds side by side")
    parser.add_argument("--simde", action="store_true",
                        help="also each fault in the SIMDe build (for a CPU without AVX-512 VBMI)")
    parser.add_argument("cases", nargs="*", metavar="CASE",
                        help="the cases to run: " + ", ".join(c.name for c in CASES + SIMDE_CASES) +
                        " (all by default, the -simde ones with --simde)")
    args = parser.parse_args(argv)
    every = CASES + SIMDE_CASES
    unknown = set(args.cases) - {c.name for c in every}
    if unknown:
        parser.error(f"no case {', '.join(sorted(unknown))} (the cases: {', '.join(c.name for c in every)})")
    cases = [c for c in every if c.name in args.cases] if args.cases else CASES + (SIMDE_CASES if args.simde else [])
    args.out.mkdir(parents=True, exist_ok=True)

    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for case, seconds, found, output in pool.map(lambda c: run_case(c, args.cxx, args.out.resolve()), cases):
            if found:
                failed += 1
                print(f"FAIL: {case.name} ({seconds:.0f} s):", *found, sep="\n  ")
                tail = output.splitlines()[-40:]
                print("  its output, the end:", *tail, sep="\n    | ")
            else:
                summary = [line for line in output.splitlines()
                           if line.startswith(("FAIL:", "harness fault"))][:6]
                print(f"ok: {case.name} failed as it must ({seconds:.0f} s)", *summary, sep="\n    ")
    print(f"kernel tests' self-test: {len(cases) - failed} of {len(cases)} faults caught as they must be")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
