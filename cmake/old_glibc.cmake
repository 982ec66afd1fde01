# Stands in for the manylinux2014 container this machine lacks: the module linked against the stub
# libraries of glibc 2.17 (CODTOK_GLIBC_STUBS names their folder: libc.so.6, libm.so.6,
# libpthread.so.0, libdl.so.2, libld.so.2 and libc_nonshared.a, made by Zig's toolchain), so every
# glibc symbol it takes is bound to a version that glibc already had, as a build on the container's
# own glibc would be. What is linked in and exported is cmake/release_policy.cmake's; this file
# only swaps the system's libc for the stubs: codtok_link_old_glibc(TARGET), called for each
# module after the policy; scripts/wheel.sh passes the folder and checks the result.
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

set(_codtok_old_glibc_cpp "${CMAKE_CURRENT_LIST_DIR}/old_glibc.cpp")

function(codtok_link_old_glibc target)
    if(NOT CODTOK_STATIC_LIBSTDCXX)
        # The sanitizer build keeps libstdc++ shared, whose symbols the stubs cannot version.
        message(FATAL_ERROR "CODTOK_GLIBC_STUBS needs the release policy's static libstdc++, which "
                            "this build leaves out")
    endif()
    target_sources(${target} PRIVATE "${_codtok_old_glibc_cpp}")
    # No default libraries: the system's libc would bind symbols to its own, newer versions. With
    # them go those the policy asked g++ for, named again here: libstdc++ static, libgcc_s shared.
    target_link_options(${target} PRIVATE -nodefaultlibs)
    target_link_libraries(${target} PRIVATE -Wl,-Bstatic stdc++ -Wl,-Bdynamic gcc_s gcc ${_codtok_stubs})
endfunction()
