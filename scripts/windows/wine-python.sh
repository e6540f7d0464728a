#!/bin/bash
# The Windows CPython in $VESMIRA_WINDOWS_PYTHON_ROOT/python, run under
# Wine with its own prefix beside it. Wine's console gives the interpreter
# no usable standard streams unless stdin is a file and stdout a pipe, so
# stdin is /dev/null and the output goes through
# cat; the interpreter's exit status is kept.
set -eo pipefail
: "${VESMIRA_WINDOWS_PYTHON_ROOT:?names the folder made by scripts/windows/prepare.py}"
root=$(cd "$VESMIRA_WINDOWS_PYTHON_ROOT" && pwd)
export WINEPREFIX="${WINEPREFIX:-$(dirname "$root")/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine "$root/python/python.exe" "$@" </dev/null 2> >(cat >&2) | cat
