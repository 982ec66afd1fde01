# Sourced by the project's scripts: find_python X.Y prints the path of a CPython X.Y interpreter,
# looking on PATH (python3.13), under pyenv, at the system's own (/usr/bin/python3.13), and where
# the manylinux images keep theirs (/opt/python/cp313-cp313/bin), in which the release's Linux
# wheels are tested.
# Prints nothing and returns 1 when there is none.
#
# older_pythons: the older interpreters, newest first, into which the suite imports the 3.13
# module to see it refused: the one list of them (the tests, CI and the workflows read it here).
# Before 3.9 the loader refuses the file itself, over C API functions that pybind11 references
# (PyFrame_GetBack is new in 3.9). find_older_python prints the first of them the machine has.
older_pythons="3.12 3.11 3.10 3.9"

find_older_python() {
    local version
    for version in $older_pythons; do
        find_python "$version" && return 0
    done
    return 1
}

find_python() {
    local want=$1 candidate
    local check="import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$want'.split('.'))))"
    local pyenv_root=${PYENV_ROOT:-}
    if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then
        pyenv_root=$(pyenv root 2>/dev/null)
    fi
    [ -n "$pyenv_root" ] || pyenv_root=$HOME/.pyenv
    for candidate in "$(command -v "python$want" 2>/dev/null)" \
                     "$pyenv_root"/versions/"$want"*/bin/"python$want" \
                     "/usr/bin/python$want" "/usr/local/bin/python$want" \
                     "/opt/python/cp${want/./}-cp${want/./}/bin/python$want"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ] && "$candidate" -c "$check" >/dev/null 2>&1; then
            # A pyenv shim runs whatever version is active; report the real interpreter.
            "$candidate" -c 'import sys; print(sys.executable)'
            return 0
        fi
    done
    return 1
}
