"""The loop each kernel family must choose: this CPU's own report intersected with a build's loops.

What the kernel-test binary (--expect) and a module's loop report (codtok_batch.loops()) are
compared with. The CPU's report comes from outside codtok's detector: NumPy's __cpu_features__
(which asks cpuid and the operating system itself, on Linux, macOS and Windows alike), else, where
NumPy is not installed, Linux's /proc/cpuinfo flags (the kernel lists a feature only when it saves
its register state) or macOS's sysctl hw.optional. The compiled loops come from a record the build
writes (CMake's compiled-loops.txt in its build folder), from a CODTOK_SIMD level, or, for a
release wheel, are everything the target has.

    python scripts/expected_loops.py [--record FILE | --loops auto|avx2|sse2|none] [--simde]
        [--arch x86_64|aarch64|...] [--format expect|json]

  --record FILE  the build's record of its compiled loops (CODTOK_LOOPS_RECORD in the
                 environment gives it too); without it and --loops: everything the target has
  --loops LEVEL  the compiled loops of a CODTOK_SIMD level instead
  --simde        the kernel tests' SIMDe build: its AVX-512 loops need only AVX2
  --format       expect (codon=LOOP,reduce=LOOP,standard=LOOP,kmer=LOOP, for --expect; the default) or json

Python 3 standard library only (NumPy is used when present).
"""

import argparse
import json
import os
import platform
import subprocess
import sys
from pathlib import Path

# Each family's loops, best first, as its list in the kernels (src/translate/translate_kernels.hpp,
# src/residue/residue_kernels.hpp, src/tokenize/kmer_kernels.hpp).
FAMILIES = {
    "codon": ["avx512vbmi", "avx2", "neon", "plain"],
    "reduce": ["avx512vbmi", "avx2", "neon", "plain"],
    "standard": ["avx512vbmi", "avx2", "neon", "sse2", "plain"],
    "kmer": ["avx2", "neon", "plain"],
}
# What each loop needs of the CPU (src/simd/dispatch.hpp's loop_table). The AVX-512 loops finish
# with AVX2's.
NEEDS = {
    "plain": set(),
    "sse2": {"sse2"},
    "avx2": {"avx2"},
    "avx512vbmi": {"avx2", "avx512f", "avx512bw", "avx512vbmi"},
    "neon": {"neon"},
}
FEATURES = ("sse2", "avx2", "avx512f", "avx512bw", "avx512vbmi", "neon")
X86 = {"x86_64", "amd64", "x64"}
ARM = {"aarch64", "arm64"}
# CODTOK_SIMD's levels (CMakeLists.txt) on x86-64.
LEVELS = {
    "auto": ["plain", "sse2", "avx2", "avx512vbmi"],
    "avx2": ["plain", "sse2", "avx2"],
    "sse2": ["plain", "sse2"],
    "none": ["plain"],
}


def machine(arch: str | None = None) -> str:
    arch = (arch or platform.machine()).lower()
    return "x86_64" if arch in X86 else "aarch64" if arch in ARM else arch


def compiled_loops(arch: str, record: Path | None = None, level: str | None = None) -> set[str]:
    """The loops a build compiles: its record's, a level's, or everything the target has."""
    if record is not None:
        lines = [line for line in record.read_text().splitlines() if line.strip() and not line.startswith("#")]
        return set(" ".join(lines).split())
    level = level or "auto"
    if arch == "x86_64":
        return set(LEVELS[level])
    if arch == "aarch64":
        return {"plain"} if level == "none" else {"plain", "neon"}
    return {"plain"}


def numpy_features() -> set[str] | None:
    try:
        from numpy._core._multiarray_umath import __cpu_features__ as report
    except ImportError:
        try:
            from numpy.core._multiarray_umath import __cpu_features__ as report
        except ImportError:
            return None
    names = {"SSE2": "sse2", "AVX2": "avx2", "AVX512F": "avx512f", "AVX512BW": "avx512bw",
             "AVX512VBMI": "avx512vbmi", "NEON": "neon", "ASIMD": "neon"}
    return {ours for theirs, ours in names.items() if report.get(theirs)}


def cpuinfo_features() -> set[str] | None:
    try:
        text = Path("/proc/cpuinfo").read_text()
    except OSError:
        return None
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("flags", "Features"):
            flags = set(value.split())
            have = {f for f in FEATURES if f in flags}
            return have | ({"neon"} if "asimd" in flags else set())
    return None


def sysctl_features() -> set[str] | None:
    if sys.platform != "darwin":
        return None
    names = {"hw.optional.sse2": "sse2", "hw.optional.avx2_0": "avx2", "hw.optional.avx512f": "avx512f",
             "hw.optional.avx512bw": "avx512bw", "hw.optional.avx512vbmi": "avx512vbmi",
             "hw.optional.neon": "neon", "hw.optional.arm64": "neon"}
    have = set()
    for key, ours in names.items():
        result = subprocess.run(["sysctl", "-n", key], capture_output=True, text=True)
        if result.returncode == 0 and result.stdout.strip() not in ("", "0"):
            have.add(ours)
    return have


def cpu_features() -> tuple[set[str], str]:
    """The features this CPU and its operating system let a program use, and where that was read."""
    # What the architecture itself guarantees needs no report: NEON is part of every AArch64 CPU
    # (and an emulator's /proc/cpuinfo may describe its host instead), SSE2 of every x86-64 one.
    given = {"x86_64": {"sse2"}, "aarch64": {"neon"}}.get(machine(), set())
    for source, read in (("NumPy's __cpu_features__", numpy_features), ("/proc/cpuinfo", cpuinfo_features),
                         ("sysctl hw.optional", sysctl_features)):
        have = read()
        if have is not None:
            if sys.platform == "darwin" and read is not sysctl_features:
                # macOS turns the AVX-512 state on at a thread's first use, so a report from XCR0
                # may say no where the kernel says yes: its sysctl answers are the ones that count.
                avx512 = {"avx512f", "avx512bw", "avx512vbmi"}
                have = (have - avx512) | (sysctl_features() & avx512)
                source += ", AVX-512 from sysctl"
            return have | given, source
    raise SystemExit("error: no report of this CPU's features (install NumPy)")


def expected(compiled: set[str], have: set[str], simde: bool = False) -> dict[str, str]:
    """Each family's first loop that is compiled and whose needs the CPU meets."""
    needs = dict(NEEDS)
    if simde:
        needs["avx512vbmi"] = {"avx2"}
    return {family: next(loop for loop in loops if loop in compiled and needs[loop] <= have)
            for family, loops in FAMILIES.items()}


def as_expect(loops: dict[str, str]) -> str:
    return ",".join(f"{family}={loop}" for family, loop in loops.items())


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="The loop each kernel family must choose (see the docstring).")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--record", type=Path)
    source.add_argument("--loops", choices=sorted(LEVELS))
    parser.add_argument("--simde", action="store_true")
    parser.add_argument("--arch")
    parser.add_argument("--format", choices=("expect", "json"), default="expect")
    args = parser.parse_args(argv)
    record = args.record or (Path(os.environ["CODTOK_LOOPS_RECORD"]) if os.environ.get("CODTOK_LOOPS_RECORD")
                             and not args.loops else None)
    arch = machine(args.arch)
    have, _ = cpu_features()
    loops = expected(compiled_loops(arch, record, args.loops), have, args.simde)
    print(json.dumps(loops) if args.format == "json" else as_expect(loops))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
