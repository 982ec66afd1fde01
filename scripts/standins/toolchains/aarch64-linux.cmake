# Cross-compiling for Linux aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu), for an
# interpreter unpacked into CODTOK_AARCH64_SYSROOT (scripts/standins/aarch64.sh), which
# runs the build with that interpreter under qemu-user, so the module's suffix, tag and Python
# headers are aarch64's; CMake, Ninja and the compiler run natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The tools the build runs are this machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# FindPython asks the interpreter about itself through an emulator when cross-compiling. The one
# given (sys.executable) is a host script that starts qemu-user by itself, so `env` only runs it.
set(Python_CROSSCOMPILING_EMULATOR env)

if(NOT CODTOK_AARCH64_SYSROOT)
    message(FATAL_ERROR "CODTOK_AARCH64_SYSROOT: the folder the aarch64 interpreter is unpacked in")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CODTOK_AARCH64_SYSROOT)
# Debian's python3.13/pyconfig.h includes aarch64-linux-gnu/python3.13/pyconfig.h, found under the
# sysroot's include folder; after the compiler's own, so its C and C++ headers stay the ones used.
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter ${CODTOK_AARCH64_SYSROOT}/usr/include")
