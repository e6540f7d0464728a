#!/bin/bash
# The tests that Windows can change (--variant=interpreter, see
# tests/conftest.py), then the frozen host, in the Windows test interpreter
# under Wine, both under the one X display this script is started with
# (scripts/with_display.sh). Wine's server and its desktop process outlive
# a program by a few seconds and keep the display they were started with,
# so the prefix's server is ended first (a window opened on a display gone
# would wait for ever) and again at the end.
#   run_tests.sh [pytest arguments]
#   run_tests.sh --only PYTEST_ARGUMENTS   those tests alone, no frozen host
set -e
cd "$(dirname "$0")/../.."
export VESMIRA_WINDOWS_INTERPRETER=test
only=
if [ "$1" = --only ]; then only=1; shift; fi
wineserver -k 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
scripts/windows/wine-python.sh -m pytest -q -p no:cacheprovider --variant=interpreter "$@"
[ -n "$only" ] || scripts/windows/wine-python.sh -m pytest -q -p no:cacheprovider -m slow tests/test_frozen_host.py
