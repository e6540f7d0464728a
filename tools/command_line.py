"""How every command ends, whatever ends it.

- Ctrl-C: one line and status 130; SIGTERM and SIGHUP: one line and status
  128 + the signal's number. Before the command's imports are done nothing
  needs cleaning up, so a signal then ends the process at once; afterwards
  it is raised as an exception, so that `finally` blocks and context
  managers (child processes, temporary files) still run. Such a signal is
  never lost: one raised where Python can only drop it (a weakref callback,
  a finalizer) is raised again; whatever the command is doing, it ends
  within ENDING_GRACE seconds of the signal; the same signal a second time
  ends it at once. A watcher thread, woken by the interpreter's own signal
  handler (not by Python code in the main thread), keeps that promise.
- A reader that stops reading (`| head`) ends the command quietly, status 1.
- Standard output that cannot be written (closed, a full disk): one line,
  status 2 when it is found before any work, else 1; never a traceback.
  Standard error that cannot be written is left aside: the command still
  does its work and its status still says how that went.
- No usable X display: the display is tried by opening a connection to it,
  not just looked up by name.

A command's script calls `starting(__name__, name)` before its other
imports and hands its main function to `run`.
"""

import _thread
import contextlib
import os
import signal
import socket
import sys
import threading
import time
from collections.abc import Callable

# Signals that end a command; SIGINT is Python's KeyboardInterrupt.
ENDING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))
INTERRUPTED_STATUS = 128 + signal.SIGINT
DISPLAY_CONNECT_SECONDS = 5
# From a signal to the end of the process at the latest, when the command's
# own way out (its exception, its clean-up) takes longer or the exception
# was dropped somewhere.
ENDING_GRACE = 1.5
# How soon a dropped signal is raised again: the main thread has left the
# callback that dropped it by then.
RAISE_AGAIN_AFTER = 0.02


class Ended(BaseException):
    """A signal asked the command to end."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


class OutputFailed(Exception):
    """Standard output could not be written."""

    def __init__(self, stream_name, error):
        super().__init__(f"cannot write to standard {stream_name}: {error.strerror or error}")
        self.error = error


def signal_name(number: int) -> str:
    return signal.Signals(number).name


def _say(line):
    """One line on standard error, if it can still be written."""
    stream = sys.stderr
    with contextlib.suppress(Exception):
        if isinstance(stream, _Guarded):
            stream = stream.stream
        stream.write(line + "\n")
        stream.flush()


def _ending_line(name, number):
    return f"{name}: interrupted" if number == signal.SIGINT else f"{name}: ended by {signal_name(number)}"


def _end_now(name):
    def handler(number, frame):
        _watcher.end(number)

    return handler


class _Watcher:
    """The thread that sees every ending signal as it arrives, whatever the
    main thread is doing, and makes sure that the process ends.

    Python runs a signal's handler in the main thread, between two steps of
    Python code; the interpreter's C handler also writes the signal's number
    to the wakeup socket (`signal.set_wakeup_fd`) at once, which wakes this
    thread. Before the command's work starts (`starting`), any signal ends
    the process at once. During the work (`run`), the first one is left to
    the handler's exception, and this thread ends the process
    ENDING_GRACE seconds later if it is still there; a second one ends it at
    once; a dropped exception (`sys.unraisablehook` sees it) is raised again.
    The ending line is said once, by whoever says it first."""

    LOST = 0xFF  # a byte no signal number takes: an exception was dropped
    STOP = 0x00  # the command returned with no signal: the thread ends

    def __init__(self):
        self.name = None
        self.thread = None
        self._reset()

    def _reset(self):
        self.working = False  # in `run`: a signal is an exception first
        self.first = None  # the first signal of the work, and when it came
        self.deadline = None
        self.raised_again = 0  # wakeup bytes of our own re-raises still to come
        self.saved = None  # what was there before: the wakeup fd, the hook
        self.said = threading.Lock()  # held once the ending line is out

    def start(self, name):
        """Watches from here on (main thread only); a second call names the
        command again."""
        self.name = name
        if self.thread is not None:
            return
        reader, writer = socket.socketpair()
        writer.setblocking(False)
        self.writer = writer
        saved_fd = signal.set_wakeup_fd(writer.fileno(), warn_on_full_buffer=False)
        self.saved = (saved_fd, sys.unraisablehook)
        sys.unraisablehook = self._unraisable
        self.thread = threading.Thread(target=self._watch, args=(reader,), name="ending-signals", daemon=True)
        self.thread.start()

    def stop(self):
        """The command returned with no ending signal: everything as before
        `start` (a test may run a command in its own process)."""
        if self.thread is None or self.first is not None:
            return
        saved_fd, hook = self.saved
        try:
            signal.set_wakeup_fd(saved_fd)
        except (OSError, ValueError):
            # The earlier wakeup socket is closed already (a command before
            # this one ended by a signal and left it set): Windows refuses
            # the stale handle, so no wakeup fd is left instead.
            signal.set_wakeup_fd(-1)
        sys.unraisablehook = hook
        self._send(self.STOP)
        self.thread.join()
        self.writer.close()
        self.thread = None
        self._reset()

    def _send(self, byte):
        with contextlib.suppress(OSError):
            self.writer.send(bytes((byte,)))

    def say(self, number):
        """The ending line, unless it was said already (a blocked standard
        error is given a moment, not the rest of time)."""
        if self.said.acquire(timeout=0.2):
            _say(_ending_line(self.name, number))

    def end(self, number):
        self.say(number)
        os._exit(128 + number)

    def _unraisable(self, unraisable):
        """Python dropped an exception it could not raise (in a weakref
        callback, a finalizer, ...): a dropped ending is raised again."""
        if self.working and isinstance(unraisable.exc_value, (KeyboardInterrupt, Ended)):
            self._send(self.LOST)
            return
        self.saved[1](unraisable)

    def _watch(self, reader):
        while True:
            if self.deadline is None:
                reader.settimeout(None)
            else:
                remaining = self.deadline - time.monotonic()
                if remaining <= 0:
                    self.end(self.first)
                reader.settimeout(remaining)
            try:
                received = reader.recv(64)
            except TimeoutError:
                continue
            except OSError:
                return
            for byte in received:
                if byte == self.STOP:
                    reader.close()
                    return
                if byte == self.LOST:
                    if self.first is not None:
                        time.sleep(RAISE_AGAIN_AFTER)
                        self.raised_again += 1
                        _thread.interrupt_main(self.first)
                elif self.raised_again:
                    self.raised_again -= 1
                elif not self.working or self.first is not None:
                    self.end(byte if self.first is None else self.first)
                else:
                    self.first = byte
                    self.deadline = time.monotonic() + ENDING_GRACE


_watcher = _Watcher()


def starting(module_name: str, name: str) -> None:
    """Called first thing by a command's script: until `run` takes over,
    Ctrl-C, SIGTERM and SIGHUP end the process at once with one line (the
    imports that follow can take seconds). Does nothing when the script is
    imported as a module."""
    if module_name != "__main__":
        return
    handler = _end_now(name)
    for number in _handled_signals():
        signal.signal(number, handler)
    _watcher.start(name)


def _handled_signals():
    """The ending signals this process listens to: one ignored from the
    start (`nohup`, a background job's Ctrl-C) stays ignored."""
    return [number for number in (signal.SIGINT, *ENDING_SIGNALS) if signal.getsignal(number) != signal.SIG_IGN]


def _raise_ended(number, frame):
    raise Ended(number)


class _Guarded:
    """A standard stream whose write errors are told apart from every other
    OSError, so that they end the command with a line instead of a
    traceback. Standard error that cannot be written is silenced instead:
    nothing could be told there anyway, and the command's status still
    tells how it went."""

    def __init__(self, stream, name):
        self.stream = stream
        self.name = name

    def _failed(self, error):
        if self.name == "error":
            _silence(self.stream)
            return
        raise OutputFailed(self.name, error) from None

    def write(self, text):
        try:
            return self.stream.write(text)
        except OSError as error:
            self._failed(error)
            return len(text)

    def flush(self):
        try:
            self.stream.flush()
        except OSError as error:
            self._failed(error)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def _silence(stream):
    """Points a failed stream's file at the null device, so that what is
    still buffered in it goes nowhere instead of failing again at exit."""
    with contextlib.suppress(Exception):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)


@contextlib.contextmanager
def _guarded_streams():
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = _Guarded(sys.stdout, "output"), _Guarded(sys.stderr, "error")
    try:
        yield
    finally:
        sys.stdout, sys.stderr = saved


@contextlib.contextmanager
def _signals_raised(name):
    """SIGTERM and SIGHUP raised as Ended, Ctrl-C as KeyboardInterrupt, for
    the length of the block, with the watcher making sure that they end the
    process (in the main thread; elsewhere Python runs no signal handler
    anyway)."""
    saved = {}
    try:
        for number in _handled_signals():
            saved[number] = signal.signal(
                number, signal.default_int_handler if number == signal.SIGINT else _raise_ended
            )
        _watcher.start(name)
    except ValueError:  # not the main thread
        pass
    _watcher.working = _watcher.thread is not None
    try:
        yield
    finally:
        _watcher.working = False
        for number, handler in saved.items():
            signal.signal(number, handler)
        _watcher.stop()


def run(main: Callable[[list[str] | None], int], name: str, argv: list[str] | None = None) -> int:
    """main(argv) with the endings above turned into one line and a status."""
    if sys.stderr is None:
        # Nothing can tell the user anything: the command still does its
        # work, and its status still says how that went.
        sys.stderr = open(os.devnull, "w", encoding="utf-8")  # noqa: SIM115 - lives as long as the process
    if sys.stdout is None:
        _say(f"{name}: error: standard output is closed")
        return 2
    with _signals_raised(name):
        try:
            with _guarded_streams():
                # Standard output is flushed here, where a failure is still
                # caught, rather than at exit, where it would be a traceback.
                try:
                    status = main(argv)
                except SystemExit:  # --help, or a refusal
                    sys.stdout.flush()
                    raise
                sys.stdout.flush()
                return status
        except KeyboardInterrupt:
            _watcher.say(signal.SIGINT)
            return INTERRUPTED_STATUS
        except Ended as ending:
            _watcher.say(ending.number)
            return 128 + ending.number
        except OutputFailed as failure:
            _silence(sys.stdout)
            if isinstance(failure.error, BrokenPipeError):
                # The reader has all it wanted.
                return 1
            _say(f"{name}: error: {failure}")
            return 1


def display_problem() -> str | None:
    """None when an X display can be used here (or none is needed: not
    Linux), else why not. The display is connected to and closed again."""
    if not sys.platform.startswith("linux"):
        return None
    name = os.environ.get("DISPLAY")
    if not name:
        return "DISPLAY is not set"
    try:
        from Xlib import display as xdisplay
    except ImportError:
        return None  # nothing to try it with; the host's modules will say
    timeout = socket.getdefaulttimeout()
    # A display on another machine that does not answer is given a few
    # seconds, not the system's minutes.
    socket.setdefaulttimeout(DISPLAY_CONNECT_SECONDS)
    try:
        connection = xdisplay.Display(name)
    except Exception as error:  # noqa: BLE001 - Xlib raises several kinds; any means no display
        return f"cannot open the X display {name}: {error}".rstrip(": ")
    finally:
        socket.setdefaulttimeout(timeout)
    connection.close()
    return None


def require_display(module_name: str, name: str) -> None:
    """Called by a command's script whose imports open the X display, before
    them: no usable display ends the process with one line and status 2.
    Does nothing when the script is imported as a module."""
    if module_name != "__main__":
        return
    problem = display_problem()
    if problem:
        _say(f"{name}: error: the web host needs an X display ({problem}): run through scripts/with_display.sh")
        sys.exit(2)
