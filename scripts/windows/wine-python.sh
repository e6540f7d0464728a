#!/bin/bash
# The Windows CPython in $VESMIRA_WINDOWS_PYTHON_ROOT/python (or the test
# copy in .../test with VESMIRA_WINDOWS_INTERPRETER=test), run under Wine
# with its own prefix in that folder. Wine gives the interpreter no usable
# standard streams unless stdin is a file and the output goes to pipes, so
# stdin is /dev/null and both outputs go through cat; the interpreter's
# exit status is kept.
set -eo pipefail
: "${VESMIRA_WINDOWS_PYTHON_ROOT:?names the folder made by scripts/windows/prepare.py}"
root=$(cd "$VESMIRA_WINDOWS_PYTHON_ROOT" && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# This machine's pip settings name Linux folders; the Windows pip gets none.
for name in $(env | sed -n 's/^\(PIP_[A-Z_]*\)=.*/\1/p'); do unset "$name"; done
wine "$root/${VESMIRA_WINDOWS_INTERPRETER:-python}/python.exe" "$@" </dev/null 2> >(cat >&2) | cat
