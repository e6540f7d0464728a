"""How every command ends, whatever ends it.

- Ctrl-C: one line and status 130; SIGTERM and SIGHUP: one line and status
  128 + the signal's number. Before the command's imports are done nothing
  needs cleaning up, so a signal then ends the process at once; afterwards
  it is raised as an exception, so that `finally` blocks and context
  managers (child processes, temporary files) still run.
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
import contextlib
import os
import signal
import socket
import sys

# Signals that end a command; SIGINT is Python's KeyboardInterrupt.
ENDING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))
INTERRUPTED_STATUS = 128 + signal.SIGINT
DISPLAY_CONNECT_SECONDS = 5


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


def signal_name(number):
    return signal.Signals(number).name


def _say(line):
    """One line on standard error, if it can still be written."""
    stream = sys.stderr
    with contextlib.suppress(Exception):
        if isinstance(stream, _Guarded):
            stream = stream.stream
        stream.write(line + "\n")
        stream.flush()


def _end_now(name):
    def handler(number, frame):
        _say(f"{name}: interrupted" if number == signal.SIGINT else f"{name}: ended by {signal_name(number)}")
        os._exit(128 + number)
    return handler


def starting(module_name, name):
    """Called first thing by a command's script: until `run` takes over,
    Ctrl-C, SIGTERM and SIGHUP end the process at once with one line (the
    imports that follow can take seconds). Does nothing when the script is
    imported as a module."""
    if module_name != "__main__":
        return
    handler = _end_now(name)
    for number in _handled_signals():
        signal.signal(number, handler)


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
def _signals_raised():
    """SIGTERM and SIGHUP raised as Ended, Ctrl-C as KeyboardInterrupt, for
    the length of the block (in the main thread; elsewhere Python runs no
    signal handler anyway)."""
    saved = {}
    try:
        for number in _handled_signals():
            saved[number] = signal.signal(number, signal.default_int_handler if number == signal.SIGINT
                                          else _raise_ended)
    except ValueError:  # not the main thread
        pass
    try:
        yield
    finally:
        for number, handler in saved.items():
            signal.signal(number, handler)


def run(main, name, argv=None):
    """main(argv) with the endings above turned into one line and a status."""
    if sys.stderr is None:
        # Nothing can tell the user anything: the command still does its
        # work, and its status still says how that went.
        sys.stderr = open(os.devnull, "w", encoding="utf-8")  # noqa: SIM115 - lives as long as the process
    if sys.stdout is None:
        _say(f"{name}: error: standard output is closed")
        return 2
    with _signals_raised():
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
            _say(f"{name}: interrupted")
            return INTERRUPTED_STATUS
        except Ended as ending:
            _say(f"{name}: ended by {signal_name(ending.number)}")
            return 128 + ending.number
        except OutputFailed as failure:
            _silence(sys.stdout)
            if isinstance(failure.error, BrokenPipeError):
                # The reader has all it wanted.
                return 1
            _say(f"{name}: error: {failure}")
            return 1


def display_problem():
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


def require_display(module_name, name):
    """Called by a command's script whose imports open the X display, before
    them: no usable display ends the process with one line and status 2.
    Does nothing when the script is imported as a module."""
    if module_name != "__main__":
        return
    problem = display_problem()
    if problem:
        _say(f"{name}: error: the web host needs an X display ({problem}): run through scripts/with_display.sh")
        sys.exit(2)
