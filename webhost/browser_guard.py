"""Runs the host's browser so that nothing of it outlives the host.

`python browser_guard.py BROWSER ARGUMENT...` makes a fresh folder holding
the browser's profile and its temporary files, starts the browser with
`--user-data-dir` set to the profile, TMPDIR to the temporary folder and its
own output going to `browser.log` in the profile, and stays its parent
until the process that started the guard lets go of the guard's standard
input: by closing it, or by ending in any way at all, since the kernel then
closes the pipe. The guard then ends the browser with every process the
browser started, and removes the folder. SIGTERM, SIGHUP and SIGINT end the
guard the same way.

Standard output carries one JSON object a line for the process that started
the guard: `{"started": PID, "profile": PATH}` or `{"failed": WHY}` first,
then `{"ended": STATUS}` if the browser ends on its own (STATUS as
`subprocess` gives it: negative for a signal).
"""

import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FOLDER_PREFIX = "webhost-browser-"
LOG_NAME = "browser.log"
REAP_SECONDS = 5.0  # longest wait for the browser's last processes to go
POLL_SECONDS = 0.1

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def _prctl(option, value):
    try:
        ctypes.CDLL(None, use_errno=True).prctl(option, value, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # not Linux: the group kill still ends the browser


ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def _in_browser_process():
    # Should the guard itself be killed outright, the browser goes with it.
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)


class _Ending(Exception):
    """A signal asked the guard to end."""


def _on_signal(number, frame):
    raise _Ending


def _report(**message):
    # Unbuffered: nothing is left to flush (and fail) at exit when the
    # starting process is gone.
    try:
        os.write(sys.stdout.fileno(), (json.dumps(message) + "\n").encode())
    except OSError:
        pass  # the starting process is gone; the guard still cleans up


def _children():
    """Pids whose parent is the guard: the browser, and (the guard being a
    subreaper) any of its processes orphaned by the browser's end."""
    me = os.getpid()
    found = []
    if not os.path.isdir("/proc"):
        return found  # no process table to read: the group kill has to do
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me and fields[0] != "Z":
            found.append(int(entry))
    return found


def _reap_all():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_browser(browser):
    """Kills the browser's process group and every process that the browser
    left to the guard, and waits until all of them are gone (they hold the
    profile's files open). The profile is thrown away, so the browser is
    given no time to save it."""
    deadline = time.monotonic() + REAP_SECONDS
    while True:
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except OSError:
            pass
        if browser.poll() is None:
            browser.kill()
        left = _children()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        _reap_all()
        if not left or time.monotonic() > deadline:
            return
        time.sleep(0.02)


def _wait_for_release(browser):
    """Until standard input closes (or a signal comes); reports the
    browser's own end on the way."""
    stdin = sys.stdin.fileno()
    reported = False
    while True:
        readable, _, _ = select.select([stdin], [], [], POLL_SECONDS)
        if readable and not os.read(stdin, 4096):
            return
        if not reported and browser.poll() is not None:
            _report(ended=browser.returncode)
            reported = True


def main(argv):
    if not argv:
        print("usage: browser_guard.py BROWSER [ARGUMENT...]", file=sys.stderr)
        return 2
    for number in ENDING_SIGNALS:
        signal.signal(number, _on_signal)
    # The browser's helpers that it leaves orphaned come back to the guard,
    # which can then end and reap them too.
    _prctl(PR_SET_CHILD_SUBREAPER, 1)
    folder = None
    browser = None
    # Held back while the folder is made and the browser starts, so that a
    # signal cannot leave either unknown to the clean-up.
    signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    try:
        try:
            folder = tempfile.mkdtemp(prefix=FOLDER_PREFIX)
            profile = os.path.join(folder, "profile")
            # The browser leaves folders of its own in TMPDIR when it is ended.
            temporary = os.path.join(folder, "tmp")
            os.mkdir(profile)
            os.mkdir(temporary)
            with open(os.path.join(profile, LOG_NAME), "wb") as log:
                browser = subprocess.Popen(
                    [*argv, f"--user-data-dir={profile}"],
                    stdin=subprocess.DEVNULL,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                    env=dict(os.environ, TMPDIR=temporary),
                    start_new_session=True,
                    preexec_fn=_in_browser_process,
                )
        except OSError as error:
            _report(failed=error.strerror or str(error))
            return 1
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)
        _report(started=browser.pid, profile=profile)
        _wait_for_release(browser)
        return 0
    except _Ending:
        return 0
    finally:
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)  # the clean-up runs to its end
        if browser is not None:
            end_browser(browser)
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
