# Sourced by the project's scripts: make_venv DIR [PIP ARGS...] creates (or reuses) a virtual
# environment of Python 3.13 in DIR and installs codtok from this checkout into it, with the
# extra pip arguments (for example ".[test]" extras or -C options).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=find-python.sh
. "$here/find-python.sh"

make_venv() {
    local dir=$1
    shift
    if [ ! -x "$dir/bin/python" ]; then
        local python
        python=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; return 1; }
        echo "== creating $dir with $python"
        "$python" -m venv "$dir" || return 1
        "$dir/bin/python" -m pip install --quiet --upgrade pip || return 1
    fi
    echo "== building and installing codtok into $dir"
    "$dir/bin/python" -m pip install --quiet "$@" || return 1
}
