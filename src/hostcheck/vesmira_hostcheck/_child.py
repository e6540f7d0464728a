"""The checker's host process: imports the host from its folder (its
working folder here, as a host's own), runs the clauses, and tells the
supervising process each verdict as it is decided and each host call as
it starts and ends, one JSON object a line on a channel of its own
(`_channel`).

Its standard input is empty and its standard output is the supervisor's
standard error: whatever the host and the programs it starts print never
mixes with the report, and nothing the host reads, closes or hands to a
forked process is the checker's."""

import atexit
import json
import os
import signal
import sys
import threading
from collections.abc import Callable
from typing import Any

from ._calls import one_line
from ._channel import open_sender

EXIT_FUNCTIONS_SECONDS = 5.0


def _end_with_the_supervisor(fd: int) -> None:
    """Waits on the lifeline, a pipe whose only writer is the supervisor:
    its end (the supervisor ended or was killed) ends this process too. A
    plain read of the descriptor, under no lock of a Python stream, so a
    process forked meanwhile inherits no held lock."""
    try:
        while os.read(fd, 4096):
            pass
    finally:
        os._exit(3)


if sys.platform == "win32":

    def _end_with_the_supervisor_process(supervisor: int) -> None:
        """On Windows a read waiting on a pipe holds up every other call on its
        handle, GetFileType among them, which a DLL's C runtime makes for the
        standard handles as it loads (numpy's import would wait for ever): the
        supervisor's process is waited for instead of a pipe."""
        import _winapi

        synchronize = 0x00100000
        try:
            handle = _winapi.OpenProcess(synchronize, False, supervisor)
            _winapi.WaitForSingleObject(handle, _winapi.INFINITE)
        finally:
            os._exit(3)


def main() -> None:
    """`python -c ... CONFIGURATION CHANNEL [LIFELINE]`: the configuration's
    file, the channel's end and, on POSIX, the lifeline's."""
    configuration, passed = sys.argv[1], sys.argv[2]
    channel = open_sender(passed)
    with open(configuration, "rb") as file:
        config = json.loads(file.read())
    watch: Callable[..., None]
    watched: Any
    if sys.platform == "win32":
        watch, watched = _end_with_the_supervisor_process, config["supervisor"]
    else:
        watch, watched = _end_with_the_supervisor, int(sys.argv[3])
        os.set_inheritable(watched, False)
    threading.Thread(target=watch, args=(watched,), name="supervisor-watch", daemon=True).start()
    # Ctrl-C is the supervisor's: it ends this process when it is pressed.
    # A KeyboardInterrupt here can only be the host's own.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.dont_write_bytecode = True
    folder = os.getcwd()
    sys.path[:] = [folder] + [p for p in config["path"] if p and os.path.abspath(p) != folder]
    from . import run_in_host_process

    try:
        run_in_host_process(config, channel.send, folder)
    except BaseException as error:  # noqa: BLE001 - whatever the host raised ends in a verdict, not a traceback
        # Raised outside a host call (a host call's own exception is its
        # clause's failure already): by a value the host gave, examined by
        # the checker. The supervisor fails the clause it was in.
        channel.send(raised=f"{type(error).__name__}: {one_line(error)}")
        os._exit(4)
    channel.send(exiting=True)
    # What the host registered to run at exit (a table server to stop, say)
    # runs, for a few seconds at most, before the process ends below.
    finish = threading.Thread(target=atexit._run_exitfuncs, name="at-exit", daemon=True)
    finish.start()
    finish.join(EXIT_FUNCTIONS_SECONDS)
    channel.send(end=True)
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except Exception:  # noqa: BLE001 - a stream the host replaced or closed
        pass
    # A host thread that does not end (a dealer, a GUI loop) does not keep
    # the process: every verdict is out.
    os._exit(0)


def command(configuration: str, channel: str, lifeline: int | None) -> list[str]:
    return [
        sys.executable,
        "-B",
        "-c",
        "from vesmira_hostcheck._child import main; main()",
        configuration,
        channel,
        *([] if lifeline is None else [str(lifeline)]),
    ]


if __name__ == "__main__":
    main()


__all__: list[str] = ["command", "main"]
