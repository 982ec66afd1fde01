# Cross-compiles codtok for 64-bit Windows and the official CPython 3.13 with the Zig toolchain from
# PyPI: target x86_64-windows-gnu, that is Clang with the MinGW-w64 headers, the UCRT the official
# interpreter uses, and libc++ linked into the module, so it needs no C++ runtime DLL.
# scripts/standins/windows.sh (platform.sh win_amd64) passes:
#   CODTOK_ZIG             the zig executable
#   CODTOK_WINDOWS_PYTHON  a folder with include/ (the generic 3.13 headers and
#                          scripts/standins/windows/pyconfig.h) and cp313/, the interpreter, with
#                          libs/libpython313.dll.a, the import library of its python313.dll
#   Python_EXECUTABLE      the host's Python 3.13, which runs no target code: FindPython asks it
#                          for the version, and the pybind11 patch step runs it
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
# try_compile projects read this file again: hand them the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CODTOK_ZIG CODTOK_WINDOWS_PYTHON)
foreach(_codtok_var CODTOK_ZIG CODTOK_WINDOWS_PYTHON)
    if(NOT ${_codtok_var})
        message(FATAL_ERROR "zig-windows.cmake needs ${_codtok_var} (see its header)")
    endif()
endforeach()

set(CMAKE_CXX_COMPILER "${CODTOK_ZIG}" c++ -target x86_64-windows-gnu)
# The checks CMake and pybind11 compile and link take the release flags: Zig builds its C++ runtime
# once per optimisation level, so a check without -O would cost a second build of it (minutes).
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
# CMake 4 scans C++20 sources for module imports and finds no scanner in Zig's Clang; the project
# has no C++ modules.
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)

# FindPython: cross-compiling, with the host interpreter run as it is (an empty emulator), and the
# target's headers and import library given rather than asked of the host. From the import library
# it finds python313.dll in the folder above (the interpreter's own layout), and so links the module
# against the DLL alone: an import library without its DLL would count as a static libpython and
# bring the host's link flags (-ldl) with it.
set(Python_CROSSCOMPILING_EMULATOR "")
set(Python_INCLUDE_DIR "${CODTOK_WINDOWS_PYTHON}/include")
set(Python_LIBRARY "${CODTOK_WINDOWS_PYTHON}/cp313/libs/libpython313.dll.a")
set(Python_SOABI cp313-win_amd64)
# pybind11 cannot ask a cross-compiled interpreter for its extension suffix and debug state.
set(PYTHON_MODULE_EXTENSION .cp313-win_amd64.pyd)
set(PYTHON_MODULE_DEBUG_POSTFIX "")
set(PYTHON_IS_DEBUG 0)
