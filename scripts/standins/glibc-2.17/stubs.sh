# Stands in for the glibc of the manylinux2014 container (glibc 2.17), which this machine lacks:
# the stub libraries Zig's toolchain makes for a target of that glibc, linked against by every
# module of a build (old_glibc.cmake, handed to CMake from outside), so every glibc symbol a module
# takes is bound to a version glibc 2.17 has. How it differs from the container: the stubs carry
# only the symbols' names and versions, so the link is checked, never run against that glibc; the
# compiler is the host's GCC and its static libstdc++, built for a newer glibc (old_glibc.cpp
# supplies the three symbols it needs that 2.17 lacks), not devtoolset-10's.
# Sourced by scripts/standins/platform.sh; needs zig (zig_venv) and work (a temporary folder).

glibc_217=$root/scripts/standins/glibc-2.17

# glibc_stubs ARCH GLIBC: prints the folder of the stub libraries of that glibc for ARCH. Zig
# makes them when it links for such a target; a verbose link of an empty library shows where they
# are. All of them are copied; old_glibc.cmake names the ones a module links against.
glibc_stubs() {
    local arch=$1 glibc=$2 stubs=$root/build/wheel-glibc-$2-$1 found file
    echo "== glibc $glibc stub libraries for $arch from $("$zig" version) (Zig)" >&2
    mkdir -p "$stubs"
    : >"$work/empty.c"
    "$zig" cc -target "$arch-linux-gnu.$glibc" -O2 -shared -v \
        -o "$work/empty.so" "$work/empty.c" >"$work/zig-link.log" 2>&1 \
        || { cat "$work/zig-link.log" >&2; return 1; }
    mapfile -t found < <(grep -oE '[^ "]*/(lib[a-z]+\.so\.[0-9]+|libc_nonshared\.a)' "$work/zig-link.log" | sort -u)
    [ ${#found[@]} -gt 0 ] || { echo "error: Zig's link names no stub library:" >&2; cat "$work/zig-link.log" >&2; return 1; }
    for file in "${found[@]}"; do
        cmp -s "$file" "$stubs/${file##*/}" || cp "$file" "$stubs/"  # unchanged files keep their time
    done
    printf '%s' "$stubs"
}

# glibc_settings ARCH: pip's -C settings, one a line, that link every module of the build against
# glibc 2.17's stubs for ARCH.
glibc_settings() {
    local stubs
    stubs=$(glibc_stubs "$1" 2.17) || return 1
    printf '%s\n' -C "cmake.define.CMAKE_PROJECT_INCLUDE=$glibc_217/old_glibc.cmake" \
        -C "cmake.define.CODTOK_GLIBC_STUBS=$stubs"
}
