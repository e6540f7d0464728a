#!/bin/sh
# Prints the path of a Python 3.12 interpreter: on PATH, else through pyenv.
set -e
for candidate in python3.12 python3 python; do
    if path=$(command -v "$candidate" 2>/dev/null) &&
        "$path" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
        echo "$path"
        exit 0
    fi
done
root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
for path in $(ls -d "$root"/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V -r); do
    if "$path" -c 'import sys' 2>/dev/null; then
        echo "$path"
        exit 0
    fi
done
echo "find_python: no Python 3.12 found on PATH or under $root/versions" >&2
exit 1
