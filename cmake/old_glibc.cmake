# The release build for old Linux systems: GCC, as every other build, but linked against the stub
# libraries of an older glibc (CODTOK_GLIBC_STUBS names their folder: libc.so.6, libm.so.6,
# libpthread.so.0, libdl.so.2, libld.so.2 and libc_nonshared.a, made by Zig's toolchain), so every
# glibc symbol the module takes is bound to a version that glibc already had. libstdc++ is linked
# in statically, libgcc_s (as old as GCC's exception handling) stays shared. Included after the
# module target is defined; scripts/wheel.sh passes the folder and checks the result.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "CODTOK_GLIBC_STUBS needs GCC and its static libstdc++, not "
                        "${CMAKE_CXX_COMPILER_ID}")
endif()
set(_codtok_stub_files libm.so.6 libc.so.6 libpthread.so.0 libdl.so.2 libld.so.2 libc_nonshared.a)
set(_codtok_stubs "")
foreach(_codtok_file IN LISTS _codtok_stub_files)
    if(NOT EXISTS "${CODTOK_GLIBC_STUBS}/${_codtok_file}")
        message(FATAL_ERROR "CODTOK_GLIBC_STUBS: no ${_codtok_file} in ${CODTOK_GLIBC_STUBS}")
    endif()
    list(APPEND _codtok_stubs "${CODTOK_GLIBC_STUBS}/${_codtok_file}")
endforeach()

target_sources(codtok PRIVATE "${CMAKE_CURRENT_LIST_DIR}/old_glibc.cpp")
# No default libraries: the system's libc would bind symbols to its own, newer versions. The module
# exports its entry point alone, so it keeps its own libstdc++ even in a process that has loaded
# another one globally; sections nothing reaches are dropped, and with them most of the static
# libstdc++'s references.
set(_codtok_exports "${CMAKE_CURRENT_BINARY_DIR}/codtok-exports.map")
file(WRITE "${_codtok_exports}" "{ global: PyInit_codtok; local: *; };\n")
target_link_options(codtok PRIVATE -nodefaultlibs -static-libstdc++ -Wl,--gc-sections
                                   "-Wl,--version-script=${_codtok_exports}")
target_link_libraries(codtok PRIVATE -Wl,-Bstatic stdc++ -Wl,-Bdynamic gcc_s gcc ${_codtok_stubs})
