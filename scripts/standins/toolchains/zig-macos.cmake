# Cross-compiles codtok for macOS with the Zig toolchain from PyPI (Clang, with Zig's own copy of
# the macOS system headers and libc++), so that this machine can check the module compiles and
# links for macOS; nothing here can run a Mach-O file. scripts/standins/macos-check.sh passes:
#   CODTOK_ZIG          the zig executable
#   CODTOK_MACOS_ARCH   aarch64 or x86_64
#   CODTOK_MACOS_VERSION  the release's deployment target for it, from pyproject.toml's
#                       [[tool.cibuildwheel.overrides]] (11.0 arm64, 10.13 x86-64 today), so a
#                       use of a library function newer than those fails here as it would there
#   Python_INCLUDE_DIR  the host's generic 3.13 headers (see scripts/standins/macos-check.sh)
#   Python_EXECUTABLE   the host's Python 3.13, which runs no target code: FindPython asks it
#                       for the version, and the pybind11 patch step runs it
# With CMAKE_SYSTEM_NAME Darwin, pybind11 applies its macOS link flags (-undefined
# dynamic_lookup: the interpreter's symbols bind when the module is loaded).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR "${CODTOK_MACOS_ARCH}")
# try_compile projects read this file again: hand them the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CODTOK_ZIG CODTOK_MACOS_ARCH CODTOK_MACOS_VERSION)
foreach(_codtok_var CODTOK_ZIG CODTOK_MACOS_ARCH CODTOK_MACOS_VERSION)
    if(NOT ${_codtok_var})
        message(FATAL_ERROR "zig-macos.cmake needs ${_codtok_var} (see its header)")
    endif()
endforeach()

set(CMAKE_CXX_COMPILER "${CODTOK_ZIG}" c++ -target "${CODTOK_MACOS_ARCH}-macos.${CODTOK_MACOS_VERSION}")
# No constant evaluation may take more than 100,000 steps, the documented default of MSVC
# (/constexpr:steps), which builds the Windows wheel: Clang counts them, every file is compiled
# under that limit here, and a proof in a static_assert that grows past it fails here first.
string(APPEND CMAKE_CXX_FLAGS_INIT " -fconstexpr-steps=100000")
# CMake 4 scans C++20 sources for module imports and finds no scanner in Zig's Clang; the project
# has no C++ modules.
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)
# Zig's linker takes CMake's -bundle for a Python module as an executable; -shared makes the
# dynamic library that Python loads the same way. Only this check links so.
set(CMAKE_MODULE_LINKER_FLAGS_INIT -shared)
# pybind11's link-time optimisation needs LLD's plugin, which Zig's Mach-O linker lacks, so its
# check fails; defining this switch makes pybind11 leave LTO to it.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)

# FindPython: cross-compiling, with the host interpreter run as it is (an empty emulator), and the
# headers given rather than asked of the host. A macOS module links no Python library.
set(Python_CROSSCOMPILING_EMULATOR "")
set(Python_SOABI cpython-313-darwin)
# pybind11 cannot ask a cross-compiled interpreter for its extension suffix and debug state.
set(PYTHON_MODULE_EXTENSION .cpython-313-darwin.so)
set(PYTHON_MODULE_DEBUG_POSTFIX "")
set(PYTHON_IS_DEBUG 0)
