#!/bin/sh
# Runs a command with an X display: the current one, or a private Xvfb
# started here (installed with apt-get when missing) and stopped afterwards.
set -e
if [ -n "$DISPLAY" ]; then
    exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with_display: installing xvfb" >&2
    apt-get update -qq >/dev/null && apt-get install -y -qq xvfb >/dev/null
fi
number=90
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
    number=$((number + 1))
done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT INT TERM
tries=0
while [ ! -e "/tmp/.X11-unix/X$number" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with_display: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
