#!/bin/sh
# Runs a command with an X display: the current one, or a private Xvfb
# started here (installed with apt-get when missing, waiting for another
# apt-get to finish) and stopped afterwards.
set -e
if [ -n "$DISPLAY" ]; then
    exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with_display: installing xvfb" >&2
    apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null && apt-get -o DPkg::Lock::Timeout=600 install -y -qq xvfb >/dev/null
fi
# Xvfb picks a free display itself and writes its number to the file, so
# several runs started at once never share (or stop) each other's display.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$number_file"' EXIT INT TERM
tries=0
while ! grep -q '^[0-9]' "$number_file"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with_display: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
number=$(head -n 1 "$number_file")
export DISPLAY=":$number"
# The command replaces this shell, so that a signal sent to this process
# (by make, a terminal or a test) reaches the command itself; a shell that
# waited for it would hold the signal until the command ended on its own.
# A watcher stops Xvfb once the command's process is gone.
# (The watcher is a shell of its own, so that its command line does not repeat
# the command's.)
trap - EXIT INT TERM
sh -c 'trap "" INT HUP TERM
    while kill -0 "$1" 2>/dev/null; do sleep 0.2; done
    kill "$2" 2>/dev/null
    rm -f "$3"' xvfb-watcher "$$" "$xvfb_pid" "$number_file" </dev/null >/dev/null 2>&1 &
exec "$@"
