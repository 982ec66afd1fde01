# Stands in for the manylinux2014 container this machine lacks: every module of the build linked
# against the stub libraries of glibc 2.17 (libc.so.6, libm.so.6, libpthread.so.0, libdl.so.2,
# libld.so.2 and libc_nonshared.a, made by Zig's toolchain; stubs.sh), so every glibc symbol a
# module takes is bound to a version that glibc already had, as a build on the container's own
# glibc would be. Not part of the product's CMake: scripts/wheel.sh hands it in from outside,
#   -DCMAKE_PROJECT_INCLUDE=<this file> -DCODTOK_GLIBC_STUBS=<the stubs' folder>
# CMake includes it right after project(), before any target exists, so it defers its work to the
# end of the top-level CMakeLists.txt and then treats every module and shared library defined
# there, whatever their names. What is linked in and exported stays cmake/release_policy.cmake's;
# this file only swaps the system's libc for the stubs. scripts/wheel.sh checks the result.
if(CMAKE_VERSION VERSION_LESS 3.19)
    message(FATAL_ERROR "the glibc 2.17 stand-in needs CMake 3.19 (cmake_language(DEFER))")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "the glibc 2.17 stand-in needs GCC and its static libstdc++, not "
                        "${CMAKE_CXX_COMPILER_ID}")
endif()
set(_codtok_stub_files libm.so.6 libc.so.6 libpthread.so.0 libdl.so.2 libld.so.2 libc_nonshared.a)
set(_codtok_stubs "")
foreach(_codtok_file IN LISTS _codtok_stub_files)
    if(NOT EXISTS "${CODTOK_GLIBC_STUBS}/${_codtok_file}")
        message(FATAL_ERROR "CODTOK_GLIBC_STUBS: no ${_codtok_file} in '${CODTOK_GLIBC_STUBS}'")
    endif()
    list(APPEND _codtok_stubs "${CODTOK_GLIBC_STUBS}/${_codtok_file}")
endforeach()
set(_codtok_old_glibc_source "${CMAKE_CURRENT_LIST_DIR}/old_glibc.cpp")

function(_codtok_link_old_glibc)
    get_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    set(linked "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "MODULE_LIBRARY" AND NOT type STREQUAL "SHARED_LIBRARY")
            continue()
        endif()
        # The stubs version only glibc's symbols: a shared libstdc++ (the sanitizer build's) would
        # bring the system's newer ones back in.
        get_target_property(options ${target} LINK_OPTIONS)
        if(NOT "-static-libstdc++" IN_LIST options)
            message(FATAL_ERROR "the glibc 2.17 stand-in needs the release policy's static "
                                "libstdc++, which ${target} leaves out")
        endif()
        target_sources(${target} PRIVATE "${_codtok_old_glibc_source}")
        # No default libraries: the system's libc would bind symbols to its own, newer versions.
        # With them go those the policy asked g++ for, named again here: libstdc++ static,
        # libgcc_s shared.
        target_link_options(${target} PRIVATE -nodefaultlibs)
        target_link_libraries(${target} PRIVATE -Wl,-Bstatic stdc++ -Wl,-Bdynamic gcc_s gcc ${_codtok_stubs})
        list(APPEND linked ${target})
    endforeach()
    if(NOT linked)
        message(FATAL_ERROR "the glibc 2.17 stand-in found no module to link against the stubs")
    endif()
    message(STATUS "glibc 2.17 stand-in: linking ${linked} against the stubs in ${CODTOK_GLIBC_STUBS}")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _codtok_link_old_glibc)
