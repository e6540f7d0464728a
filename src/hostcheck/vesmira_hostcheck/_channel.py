"""The channel from the checker's host process to the supervising process:
a pipe of its own, apart from the standard streams (which the host may
read, print to, or hand to the processes it starts), one JSON object a
line.

Neither end holds a Python stream's lock while it waits: the host process
writes with `os.write` under a lock of its own, made afresh in a forked
child, and the supervisor reads only what is already in the pipe, with a
deadline (select on POSIX, a peek at the pipe on Windows), so a process
that inherits the pipe and never closes it cannot hold either end."""

import json
import os
import sys
import threading
import time
from typing import Any

if sys.platform == "win32":
    import _winapi
    import msvcrt
else:
    import select

# How often the Windows end looks into the pipe while it waits.
PEEK_SECONDS = 0.02


class Sender:
    """The host process's end."""

    def __init__(self, fd: int) -> None:
        self.fd = fd
        self.lock = threading.Lock()
        if sys.platform != "win32":
            # A host that forks while a message is being written (a
            # multiprocessing table reader) gets a lock that no thread holds.
            os.register_at_fork(after_in_child=self._forked)

    def _forked(self) -> None:
        self.lock = threading.Lock()

    def send(self, **message: Any) -> None:
        data = (json.dumps(message, ensure_ascii=True, default=repr) + "\n").encode("ascii")
        with self.lock:
            try:
                while data:
                    data = data[os.write(self.fd, data) :]
            except OSError:
                os._exit(3)  # the supervisor is gone: nothing is left to report to


def open_sender(passed: str) -> Sender:
    """The end the supervisor passed to this process (`passed` as it wrote
    it on the command line), kept from the processes the host starts."""
    if sys.platform == "win32":
        handle = int(passed)
        os.set_handle_inheritable(handle, False)
        return Sender(msvcrt.open_osfhandle(handle, os.O_WRONLY))
    fd = int(passed)
    os.set_inheritable(fd, False)
    return Sender(fd)


class Inbox:
    """The supervisor's end: the messages that arrived, each read with a
    deadline."""

    def __init__(self, fd: int) -> None:
        self.fd = fd
        self.pending = b""
        self.closed = False  # every writer closed its end

    def receive(self, timeout: float) -> list[dict[str, Any]]:
        """The messages that arrive within `timeout` seconds (returns as soon
        as there is one); an empty list when none did."""
        deadline = time.monotonic() + timeout
        while True:
            messages = self._complete()
            if messages:
                return messages
            left = deadline - time.monotonic()
            if self.closed:
                time.sleep(max(0.0, left))
                return []
            chunk = self._read(left)
            if chunk is None:
                return []
            if not chunk:
                self.closed = True
            self.pending += chunk

    def _complete(self) -> list[dict[str, Any]]:
        *lines, self.pending = self.pending.split(b"\n")
        messages = []
        for line in lines:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict):
                messages.append(message)
        return messages

    if sys.platform == "win32":

        def _read(self, timeout: float) -> bytes | None:
            """What the pipe holds (b"" at its end), or None when it stayed
            empty for `timeout` seconds."""
            handle = msvcrt.get_osfhandle(self.fd)
            deadline = time.monotonic() + timeout
            while True:
                try:
                    # Peeking at no bytes gives (bytes waiting, bytes left).
                    available = _winapi.PeekNamedPipe(handle, 0)[0]
                except BrokenPipeError:
                    return b""
                if isinstance(available, int) and available:
                    return os.read(self.fd, available)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                time.sleep(min(PEEK_SECONDS, left))

    else:

        def _read(self, timeout: float) -> bytes | None:
            readable, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
            if not readable:
                return None
            return os.read(self.fd, 65536)

    def close(self) -> None:
        try:
            os.close(self.fd)
        except OSError:
            pass


def open_pipe() -> tuple[Inbox, int, str]:
    """A new channel: the supervisor's Inbox, the write end to hand to the
    host process (to be closed here once it started), and how the host
    process names that end on its command line."""
    read, write = os.pipe()
    if sys.platform == "win32":
        handle = msvcrt.get_osfhandle(write)
        os.set_handle_inheritable(handle, True)
        return Inbox(read), write, str(handle)
    return Inbox(read), write, str(write)


__all__ = ["Inbox", "Sender", "open_pipe", "open_sender"]
