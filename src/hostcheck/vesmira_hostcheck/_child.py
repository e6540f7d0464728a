"""The checker's host process: imports the host from its folder (its
working folder here, as a host's own), runs the clauses, and tells the
supervising process each verdict as it is decided and each host call as
it starts and ends, one JSON object a line on its own channel.

The host's standard output goes to standard error here: whatever the host
and the programs it starts print never mixes with the report."""

import atexit
import json
import os
import signal
import sys
import threading
from collections.abc import Callable
from typing import IO, Any

EXIT_FUNCTIONS_SECONDS = 5.0


class Channel:
    """The line-by-line channel to the supervising process."""

    def __init__(self, stream: IO[bytes]) -> None:
        self.stream = stream
        self.lock = threading.Lock()

    def send(self, **message: Any) -> None:
        line = json.dumps(message, ensure_ascii=True, default=repr) + "\n"
        with self.lock:
            try:
                self.stream.write(line.encode("ascii"))
                self.stream.flush()
            except OSError:
                os._exit(3)  # the supervisor is gone: nothing is left to report to


def _end_with_the_supervisor(stream: IO[bytes]) -> None:
    """The supervisor keeps standard input open while it waits: its end
    (the supervisor ended or was killed) ends this process too."""
    try:
        while stream.read(4096):
            pass
    finally:
        os._exit(3)


if sys.platform == "win32":

    def _end_with_the_supervisor_process(supervisor: int) -> None:
        """On Windows a read waiting on a pipe holds up every other call on its
        handle, GetFileType among them, which a DLL's C runtime makes for the
        standard handles as it loads (numpy's import would wait for ever): the
        supervisor's process is waited for instead of its pipe."""
        import _winapi

        synchronize = 0x00100000
        try:
            handle = _winapi.OpenProcess(synchronize, False, supervisor)
            _winapi.WaitForSingleObject(handle, _winapi.INFINITE)
        finally:
            os._exit(3)


def main() -> None:
    # The channel is the original standard output; the host's prints, and
    # those of the programs it starts, go to standard error from here on.
    channel = Channel(os.fdopen(os.dup(1), "wb"))
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    config = json.loads(sys.stdin.buffer.readline())
    watch: Callable[..., None]
    if sys.platform == "win32":
        watch, watched = _end_with_the_supervisor_process, config["supervisor"]
    else:
        watch, watched = _end_with_the_supervisor, sys.stdin.buffer
    threading.Thread(target=watch, args=(watched,), name="supervisor-watch", daemon=True).start()
    # Ctrl-C is the supervisor's: it ends this process when it is pressed.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.dont_write_bytecode = True
    folder = os.getcwd()
    sys.path[:] = [folder] + [p for p in config["path"] if p and os.path.abspath(p) != folder]
    from . import run_in_host_process

    run_in_host_process(config, channel.send, folder)
    # What the host registered to run at exit (a table server to stop, say)
    # runs, for a few seconds at most, before the process ends below.
    finish = threading.Thread(target=atexit._run_exitfuncs, name="at-exit", daemon=True)
    finish.start()
    finish.join(EXIT_FUNCTIONS_SECONDS)
    channel.send(end=True)
    sys.stdout.flush()
    sys.stderr.flush()
    # A host thread that does not end (a dealer, a GUI loop) does not keep
    # the process: every verdict is out.
    os._exit(0)


def start_options() -> dict[str, Any]:
    """How the supervisor starts this process: in a process group of its
    own, so that Ctrl-C in the terminal reaches the supervisor alone."""
    if sys.platform == "win32":
        import subprocess

        return {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP}
    return {"start_new_session": True}


def command() -> list[str]:
    return [sys.executable, "-B", "-c", "from vesmira_hostcheck._child import main; main()"]


if __name__ == "__main__":
    main()


__all__: list[str] = ["Channel", "command", "main", "start_options"]
