# Sourced by the project's scripts: find_python X.Y prints the path of a CPython X.Y interpreter,
# looking on PATH (python3.13), under pyenv, at the system's own (/usr/bin/python3.13), and where
# the manylinux images keep theirs (/opt/python/cp313-cp313/bin), in which the release's Linux
# wheels are tested.
# Prints nothing and returns 1 when there is none.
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
