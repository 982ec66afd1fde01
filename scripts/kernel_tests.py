"""Compiles the C++ kernel tests (tests/kernels/kernel_tests.cpp) with a given compiler and runs them.

The one recipe of every place that builds them: scripts/kernel-tests.sh (native, cross and
emulated builds here) and the release runners (GCC, Apple Clang, MSVC), which have no bash.
Python 3 standard library only.

    python scripts/kernel_tests.py --cxx COMPILER [--loops auto|avx2|sse2|none] [--simde] [--out FILE]
        [--runner PREFIX] [--expect codon=LOOP,reduce=LOOP,standard=LOOP,kmer=LOOP|cpu] [--choice-only]
        [--skip-plain] [--bench] [--compile-only] [-- EXTRA-FLAG...]

  --cxx COMPILER   the compiler command, split into words like a shell would (on Windows at
                   blanks): g++, clang++, "python -m ziglang c++", cl, clang-cl. cl and clang-cl
                   get MSVC's options (/std:c++20 /O2 /W4 /WX /EHsc /utf-8), every other
                   compiler GCC's (-std=c++20 -O2 -Wall -Wextra -Werror)
  --loops          the vector loops compiled, as CMake's CODTOK_SIMD: auto (everything the target
                   has, the default), avx2 (x86-64 without AVX-512), sse2 (x86-64 without AVX2)
                   or none (the plain loops)
  --simde          the AVX-512 loops compiled against SIMDe's portable AVX-512 (Debian's
                   libsimde-dev), the whole program for AVX2 (-mavx2): their logic tested on a CPU
                   without AVX-512. GCC and Clang only
  --out FILE       the program (or object, with --compile-only) to write; default
                   build/kernel-tests/kernel_tests[.exe|.o|.obj] in the checkout
  --runner PREFIX  a command that runs the program, split as --cxx: "qemu-aarch64 -L ROOT", wine
  --expect PAIRS   the loop each family must choose, passed to the program: codon=, reduce=,
                   standard= and kmer= pairs joined by commas, any of them; LOOP as loop_name prints it
                   (plain, sse2, avx2, avx512vbmi, neon). A family that chooses another fails the
                   run. "cpu": what scripts/expected_loops.py computes from this CPU's own report
                   (NumPy's, else /proc/cpuinfo's) and the loops of --loops and --simde
  --choice-only    the program only prints and checks the choice (a build that shows it compiles
                   and chooses as it should, whose loops another run tests)
  --skip-plain     the program tests the vector loops alone (a sanitizer's build, slow, beside
                   another that tests the plain loops)
  --bench          the program only times the AVX-512 loops against the AVX2 loops and a memcpy, at
                   1 MB and 10 MB (where the CPU runs them; else it says why it skips)
  --compile-only   compile, neither link nor run (a target nothing here can run)
  -- EXTRA-FLAG... further compiler flags, after the others (-O1 -fsanitize=address, --target=...,
                   /constexpr:steps100000)

The program prints the loop each family chooses and every loop it tested, family by family.
Exits 0 when the compile and the run pass, 1 when either fails (the compiler's or the program's
output above says why), 2 for a wrong command line.
"""

import argparse
import os
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "tests" / "kernels" / "kernel_tests.cpp"
# CODTOK_SIMD's values (CMakeLists.txt) and the define each gives.
LOOP_DEFINES = {"auto": [], "avx2": ["CODTOK_NO_AVX512"], "sse2": ["CODTOK_NO_AVX2"], "none": ["CODTOK_NO_SIMD"]}
# The SIMDe build: its define, and the flags of a program built for AVX2. SIMDe's 64-byte vectors
# passed between its inline functions without AVX-512 draw GCC's and Clang's ABI notes, and its
# vectorization hints Clang's report of loops it did not vectorize: neither is about this code.
SIMDE_DEFINES = ["CODTOK_SIMDE"]
SIMDE_FLAGS = ["-mavx2", "-Wno-psabi", "-Wno-pass-failed", "-Wno-unknown-warning-option"]
MSVC_DRIVERS = {"cl", "cl.exe", "clang-cl", "clang-cl.exe"}


def words(command: str) -> list[str]:
    return shlex.split(command, posix=os.name != "nt")


def compile_command(cxx: list[str], loops: str, out: Path, compile_only: bool, extra: list[str],
                    simde: bool = False) -> list[str]:
    defines = LOOP_DEFINES[loops] + (SIMDE_DEFINES if simde else [])
    if simde:
        extra = [*SIMDE_FLAGS, *extra]
    if Path(cxx[-1]).name.lower() in MSVC_DRIVERS:
        output = [f"/Fo{out}"] if compile_only else [f"/Fe{out}", f"/Fo{out.parent}{os.sep}"]
        return [*cxx, "/nologo", "/std:c++20", "/O2", "/W4", "/WX", "/EHsc", "/utf-8", f"/I{ROOT / 'src'}",
                *(f"/D{d}" for d in defines), *(["/c"] if compile_only else []), *extra, str(SOURCE), *output]
    return [*cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", f"-I{ROOT / 'src'}",
            *(f"-D{d}" for d in defines), *(["-c"] if compile_only else []), *extra, str(SOURCE), "-o", str(out)]


def run(command: list[str]) -> int:
    """Runs a command, its output (both streams) passed through a pipe: a Windows program under
    wine dies when a standard handle is a regular file, such as a CI log."""
    print("+", shlex.join(command), flush=True)
    try:
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT) as process:
            for line in process.stdout:
                sys.stdout.buffer.write(line)
                sys.stdout.flush()
        return process.returncode
    except OSError as error:
        print(f"error: {command[0]}: {error}", flush=True)
        return 127


def main(argv: list[str]) -> int:
    extra: list[str] = []
    if "--" in argv:
        at = argv.index("--")
        argv, extra = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(description="Compiles and runs the C++ kernel tests (see the docstring).")
    parser.add_argument("--cxx", required=True, help="the compiler command")
    parser.add_argument("--loops", choices=sorted(LOOP_DEFINES), default="auto")
    parser.add_argument("--out", type=Path)
    parser.add_argument("--runner", default="", help="a command prefix that runs the program")
    parser.add_argument("--simde", action="store_true")
    parser.add_argument("--expect", help="codon=LOOP,reduce=LOOP,standard=LOOP,kmer=LOOP, or any of them; or cpu")
    parser.add_argument("--choice-only", action="store_true")
    parser.add_argument("--skip-plain", action="store_true")
    parser.add_argument("--bench", action="store_true")
    parser.add_argument("--compile-only", action="store_true")
    args = parser.parse_args(argv)

    cxx = words(args.cxx)
    if not cxx:
        parser.error("--cxx is empty")
    msvc = Path(cxx[-1]).name.lower() in MSVC_DRIVERS
    if args.simde and (msvc or args.loops in ("sse2", "none")):
        parser.error("--simde needs GCC or Clang and the AVX-512 loops (--loops auto)")
    if args.expect == "cpu":
        sys.path.insert(0, str(ROOT / "scripts"))
        import expected_loops

        have, source = expected_loops.cpu_features()
        compiled = expected_loops.compiled_loops(expected_loops.machine(), level=args.loops)
        args.expect = expected_loops.as_expect(expected_loops.expected(compiled, have, args.simde))
        print(f"expected from this CPU ({source}: {' '.join(sorted(have))}), loops {args.loops}"
              f"{' through SIMDe' if args.simde else ''}: {args.expect}", flush=True)
    suffix = (".obj" if msvc else ".o") if args.compile_only else (".exe" if os.name == "nt" or msvc else "")
    out = (args.out or ROOT / "build" / "kernel-tests" / f"kernel_tests{suffix}").resolve()
    out.parent.mkdir(parents=True, exist_ok=True)
    if run(compile_command(cxx, args.loops, out, args.compile_only, extra, args.simde)) != 0:
        print(f"error: the kernel tests did not compile ({args.cxx}, loops: {args.loops})", flush=True)
        return 1
    if args.compile_only:
        return 0
    program = [*words(args.runner), str(out)]
    program += [*(["--expect", args.expect] if args.expect else []), *(["--choice-only"] if args.choice_only else []),
                *(["--skip-plain"] if args.skip_plain else []), *(["--bench"] if args.bench else [])]
    status = run(program)
    if status != 0:
        print(f"error: the kernel tests failed (exit status {status})", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
