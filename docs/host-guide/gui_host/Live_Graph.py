"""The Live Stats window of a GUI host, for a live run on a worker thread.

The run makes the window and calls its methods on its own thread, the
worker; Tk may only be touched from the thread that made the root window,
the GUI thread. So `LiveGraph` draws nothing itself: it puts what is to be
drawn on `messages`, and the GUI thread takes it from there and draws
(host.py). `keep_alive` is where the run hears that the player pressed
Stop.
"""

import queue
import threading
from dataclasses import dataclass


@dataclass(frozen=True)
class Opened:
    """The run made its window."""

    title: str
    initial_balance: float


@dataclass(frozen=True)
class Point:
    """The graph as the run holds it before a bet (or at its end)."""

    xs: tuple[float, ...]
    balances: tuple[float, ...]
    stake: float


@dataclass(frozen=True)
class Finished:
    """The run has stored its result and is about to return."""


Message = Opened | Point | Finished

# From the run's thread to the GUI thread.
messages: queue.Queue[Message] = queue.Queue()
# Set by the GUI thread (the Stop button); read on the run's thread.
stop_requested = threading.Event()


class RunStopped(Exception):
    """The player stopped the run; it ends without storing anything."""


class LiveGraph:
    def __init__(self, title: str, strategy_name: str, icon_path: str, initial_balance: float) -> None:
        messages.put(Opened(title, initial_balance))

    def update_graph(self, strategy_name: str, spins: list[float], balances: list[float], stake: float) -> None:
        # The lists are the run's own and it appends to them after this call
        # returns: copy them here, on its thread, before handing them over.
        messages.put(Point(tuple(spins), tuple(balances), stake))

    def keep_alive(self) -> None:
        # The GUI thread runs its own main loop: nothing to pump here. This
        # is called after every update, so it is where a stop takes effect.
        if stop_requested.is_set():
            raise RunStopped("stopped by the player")

    def run(self) -> None:
        # The run's last call: the GUI thread's main loop is already running
        # and keeps the window open, so this only says so and returns, and
        # the worker thread ends.
        messages.put(Finished())
