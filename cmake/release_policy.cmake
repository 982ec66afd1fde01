# What a module of the wheel (codtok, codtok_batch) links in and what it exports: the same for
# every build, so the wheels the release workflow publishes (cibuildwheel on native runners), those
# of scripts/wheel.sh and the builds the suite tests here are made one way. The files that stand in
# for a platform this machine lacks (scripts/standins/: toolchains/, glibc-2.17/) choose a compiler
# and the system to link against, never these. codtok_release_policy(TARGET) applies it to a
# module target; PyInit_codtok below stands for the PyInit_ of each module's name.
#
#   ELF (Linux)   exports PyInit_codtok alone (a version script); built by GCC, libstdc++ linked in
#                 and libgcc_s left shared (as old as GCC's exception handling), so the module
#                 needs no newer libstdc++ than the system's and keeps its own copy beside any
#                 other in the process. Sections nothing reaches are dropped, and with them most
#                 of the static libstdc++'s references to the system.
#   Mach-O        exports _PyInit_codtok alone; Apple Clang links the system's libc++ (Zig's
#                 toolchain in scripts/standins/macos-check.sh links its own in).
#   PE (Windows)  a DLL exports only what is marked for export: PyInit_codtok and pybind11's
#                 exception classes. MSVC links its C++ runtime (msvcp140, vcruntime140) in and the
#                 UCRT, part of Windows 10, as a DLL: Microsoft's "hybrid CRT". So the module
#                 needs no DLL that the official interpreter does not bring, and nothing beside it
#                 in the wheel. MinGW builds (Zig's) link libc++ in by themselves.
#
function(codtok_release_policy module)
if(WIN32)
    if(MSVC)
        set_property(TARGET ${module}
                     PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
        target_link_options(${module} PRIVATE "/NODEFAULTLIB:libucrt$<$<CONFIG:Debug>:d>.lib"
                                           "/DEFAULTLIB:ucrt$<$<CONFIG:Debug>:d>.lib")
    endif()
elseif(APPLE)
    # A list file rather than -exported_symbol: Zig's Mach-O linker (the stand-in of
    # scripts/standins/macos-check.sh) refuses that option, takes the list and ignores it, so the
    # modules it links export their libc++ too.
    set(_codtok_exports "${CMAKE_CURRENT_BINARY_DIR}/${module}-exports.txt")
    # Written only when its text changes (file(CONFIGURE), here and below): the link depends on
    # it, and every pip install configures again, so a file written afresh would re-link an
    # unchanged module.
    file(CONFIGURE OUTPUT "${_codtok_exports}" CONTENT "_PyInit_${module}\n" @ONLY)
    target_link_options(${module} PRIVATE "LINKER:-exported_symbols_list,${_codtok_exports}")
    set_property(TARGET ${module} APPEND PROPERTY LINK_DEPENDS "${_codtok_exports}")
else()
    set(_codtok_exports "${CMAKE_CURRENT_BINARY_DIR}/${module}-exports.map")
    file(CONFIGURE OUTPUT "${_codtok_exports}" CONTENT "{ global: PyInit_${module}; local: *; };\n" @ONLY)
    target_link_options(${module} PRIVATE "LINKER:--version-script=${_codtok_exports}")
    set_property(TARGET ${module} APPEND PROPERTY LINK_DEPENDS "${_codtok_exports}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        if(CODTOK_SANITIZE)
            # AddressSanitizer intercepts the C++ runtime's exception functions in the shared
            # libstdc++ (scripts/sanitize.sh preloads it); a copy linked into the module would
            # throw past the interceptors.
            message(STATUS "codtok: libstdc++ stays shared in the sanitizer build")
        else()
            target_link_options(${module} PRIVATE -static-libstdc++ "LINKER:--gc-sections")
        endif()
    endif()
endif()
endfunction()
