"""Calls into the host's modules, each with a time limit.

The checker reaches the host only through `Host`: it looks up the names of
the documented interface and calls only those in `CALLED`. Clicking,
storing, reporting and the strategy itself are looked up (to check that
they exist and take their arguments) but never called, so a check places no
chip and stores nothing.
"""

import contextlib
import inspect
import queue
import signal
import threading
import time
from collections.abc import Callable
from typing import Any, TypeVar, cast

T = TypeVar("T")

# The host functions that the strategy calls, with the arguments it passes
# them (positional, except the keyword-only names after "*").
ROTAMAT_FUNCTIONS = {
    "result_check": ("casino", "table", "position"),
    "can_I_bet": ("casino", "table"),
    "bet_time_closed": ("casino", "table"),
    "get_base_units": ("casino", "table", "currency"),
    "find_best_combination": ("casino", "table", "currency", "stake", "version"),
    "click_at_base_unit": ("casino", "table", "currency", "chip", "balance", "initial_balance", "version"),
    "click_on_red": ("casino", "table"),
    "click_on_black": ("casino", "table"),
    "click_at_undo": ("casino", "table", "balance", "initial_balance"),
    "click_at": ("x", "y"),
    "max_bets": ("casino", "table"),
    "is_light": ("casino", "table"),
    "mute": ("casino", "table"),
    "speak_message": (),
    "format_time": ("seconds",),
    "save_balance": ("values",),
    "save_data": ("record",),
    "send_email": (
        "casino",
        "table",
        "to_addr",
        "result",
        "currency",
        "base_unit",
        "initial_balance",
        "balance",
        "goal",
        "total_time",
        "strategy",
        "*",
        "from_addr",
    ),
}
PERCENTAGES_FUNCTIONS = {"spin_wheel": ()}
LIVE_GRAPH_ARGUMENTS = ("title", "strategy_name", "icon_path", "initial_balance")
LIVE_GRAPH_METHODS = {
    "update_graph": ("strategy_name", "xs", "balances", "stake"),
    "keep_alive": (),
    "run": (),
}
# The only host functions the checker ever calls: they read the table and
# wait for it, and none of them places a chip or stores anything.
CALLED = frozenset(
    {
        "result_check",
        "can_I_bet",
        "bet_time_closed",
        "get_base_units",
        "find_best_combination",
        "max_bets",
        "is_light",
        "format_time",
        "spin_wheel",
    }
)
# The live statistics window is made and drawn once, never run (run() keeps
# the thread until the window is closed).
CALLED_METHODS = frozenset({"update_graph", "keep_alive"})


class HostCallFailed(Exception):
    """A host call raised or did not return in time; the message says which."""


def call_text(name: str, args: tuple[Any, ...]) -> str:
    return f"{name}({', '.join(map(repr, args))})"


def accepts(function: Any, arguments: tuple[str, ...], *, follow_wrapped: bool = True) -> str | None:
    """None when `function` takes the documented arguments, else why not.
    A function whose signature cannot be read (one written in C) counts as
    accepting them. `follow_wrapped` false reads a wrapper's own signature,
    not that of the function it wraps."""
    try:
        signature = inspect.signature(function, follow_wrapped=follow_wrapped)
    except (TypeError, ValueError):
        return None
    positional = [name for name in arguments if name != "*"]
    keywords: dict[str, Any] = {}
    if "*" in arguments:
        split = arguments.index("*")
        positional = list(arguments[:split])
        keywords = {name: None for name in arguments[split + 1 :]}
    try:
        signature.bind(*positional, **keywords)
    except TypeError as error:
        return f"{signature} does not take ({', '.join(arguments)}): {error}"
    return None


class _Worker:
    """One daemon thread that runs jobs one at a time. A job that outlives
    its limit keeps the thread; the caller then starts another worker, and
    the stuck one cannot keep the process from ending."""

    def __init__(self) -> None:
        self.jobs: queue.SimpleQueue[tuple[Callable[[], Any], list[tuple[bool, Any]], threading.Event]] = (
            queue.SimpleQueue()
        )
        self.thread = threading.Thread(target=self._serve, name="host-call", daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        while True:
            job, box, done = self.jobs.get()
            try:
                box.append((True, job()))
            except BaseException as error:  # noqa: BLE001 - a host's SystemExit is a failed call too
                box.append((False, error))
            del job
            done.set()


# Called around every host call: notify(what, limit) before it, and
# notify(None, None) once it returned or raised.
Notify = Callable[[str | None, float | None], None]


class Host:
    """The host's three modules, reached only by the documented names.

    In-process (`direct` false) every call runs on a worker thread and the
    caller stops waiting after its limit. In the checker's own host process
    (`direct` true) calls run on the calling thread, and `notify` tells the
    supervising process what is being waited for and how long it may take:
    that process ends this one when a call outlasts its limit."""

    def __init__(self, limit: float, *, direct: bool = False, notify: Notify | None = None) -> None:
        self.modules: dict[str, Any] = {}  # "Rotamat", "Percentages", "Live_Graph" -> the module, once imported
        self.limit = limit
        self.direct = direct
        self.notify = notify
        # Around long runs of calls that are watched at no profit (a wheel's
        # millions of spins): a context that stops watching them.
        self.unwatched: Callable[[], contextlib.AbstractContextManager[None]] = contextlib.nullcontext
        self._worker: _Worker | None = None

    @property
    def thread(self) -> threading.Thread:
        """The thread that runs the host calls."""
        if self.direct:
            return threading.current_thread()
        if self._worker is None:
            self._worker = _Worker()
        return self._worker.thread

    def lookup(self, module: str, name: str) -> Any:
        """The host's `module.name`, or HostCallFailed when it is missing."""
        try:
            return getattr(self.modules[module], name)
        except AttributeError:
            raise HostCallFailed(f"{module}.{name} is missing") from None

    def run(self, what: str, job: Callable[[], T], limit: float | None = None) -> T:
        """`job()` on the host's thread: its value, or HostCallFailed naming
        `what` when it raised or did not end within `limit` seconds."""
        limit = self.limit if limit is None else limit
        if self.direct:
            return self._run_here(what, job, limit)
        self.thread  # noqa: B018 - starts the worker when there is none
        assert self._worker is not None
        box: list[tuple[bool, Any]] = []
        done = threading.Event()
        self._worker.jobs.put((job, box, done))
        if not done.wait(limit):
            self._worker = None
            raise HostCallFailed(f"{what} did not return within {limit:g} s")
        succeeded, value = box[0]
        if not succeeded:
            raise HostCallFailed(f"{what} raised {type(value).__name__}: {one_line(value)}")
        return cast(T, value)

    def _run_here(self, what: str, job: Callable[[], T], limit: float) -> T:
        if self.notify is not None:
            self.notify(what, limit)
        start = time.monotonic()
        try:
            value = job()
        except BaseException as error:  # noqa: BLE001 - whatever the host raises is a failed call
            # This process ignores Ctrl-C (the supervisor ends it): a
            # KeyboardInterrupt here is the host's own, as are SystemExit,
            # GeneratorExit and asyncio.CancelledError.
            raise HostCallFailed(f"{what} raised {type(error).__name__}: {one_line(error)}") from None
        finally:
            if self.notify is not None:
                self.notify(None, None)
        # The supervisor ends a call that outlasts its limit; one that came
        # back just before it did fails the same way.
        if time.monotonic() - start > limit:
            raise HostCallFailed(f"{what} did not return within {limit:g} s")
        return value

    def call(self, name: str, *args: Any, limit: float | None = None) -> tuple[Any, float]:
        """Rotamat.<name>(*args) or Percentages.<name>(*args) on the host's
        thread, with the time it took: (value, seconds)."""
        if name not in CALLED:
            raise AssertionError(f"the checker never calls {name}")
        module = "Percentages" if name in PERCENTAGES_FUNCTIONS else "Rotamat"
        function = self.lookup(module, name)

        def job() -> tuple[Any, float]:
            start = time.monotonic()
            value = function(*args)
            return value, time.monotonic() - start

        return self.run(f"{module}.{call_text(name, args)}", job, limit)

    def call_method(self, target: object, name: str, *args: Any) -> Any:
        if name not in CALLED_METHODS:
            raise AssertionError(f"the checker never calls {name}")
        method = getattr(target, name)
        return self.run(f"LiveGraph.{call_text(name, args)}", lambda: method(*args))


def one_line(error: BaseException) -> str:
    """The exception's message on one line; its repr when its str raises,
    and what raised when both do (the host's own exception classes)."""
    raised = ""
    for show in (str, repr):
        try:
            return " ".join(show(error).split()) or "(no message)"
        except BaseException as failure:  # a host's __str__ may raise anything
            if isinstance(failure, KeyboardInterrupt) and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                raise  # Ctrl-C, where Ctrl-C stops Python code
            raised = type(failure).__name__
    return f"(its str and repr raised {raised})"
