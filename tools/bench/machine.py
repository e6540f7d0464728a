"""What a benchmark ran on, and the file its table is kept in.

Each benchmark prints its table as it measures; `recorded` also keeps what
it printed and, when the benchmark finishes, writes it under
docs/benchmarks/, where the documentation's benchmarks page includes it. A
benchmark that fails or is interrupted leaves the previous table in place.
"""

import contextlib
import io
import os
import platform
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from typing import TextIO

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLES_DIR = os.path.join(ROOT, "docs", "benchmarks")


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def description() -> str:
    """Today's date (UTC), the interpreter and the machine."""
    return (
        f"{time.strftime('%Y-%m-%d', time.gmtime())}, Python {platform.python_version()}, "
        f"{platform.machine()}, {os.cpu_count()} cores, {cpu_name()}"
    )


class _Tee(io.TextIOBase):
    """Writes to the real standard output and keeps a copy."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.copy = io.StringIO()

    def write(self, text: str) -> int:
        self.copy.write(text)
        return self.stream.write(text)

    def flush(self) -> None:
        self.stream.flush()


def timed(action: Callable[[], object]) -> float:
    """Seconds that one call of `action` takes."""
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def best_of(repeats: int, actions: Sequence[Callable[[], object]]) -> list[float]:
    """The best time of each action, in seconds, over `repeats` rounds in
    which the actions take turns (so that a slower moment of the machine
    falls on all of them alike)."""
    best = [float("inf")] * len(actions)
    for _ in range(repeats):
        for i, action in enumerate(actions):
            best[i] = min(best[i], timed(action))
    return best


def table_path(name: str) -> str:
    return os.path.join(TABLES_DIR, f"{name}.md")


def _shown(argument: str) -> str:
    """An argument as the table names it: a path inside the checkout
    relative to it, any other absolute path as `<folder>`, so that no
    machine's own folders get into a committed table."""
    if not os.path.isabs(argument):
        return argument
    relative = os.path.relpath(argument, ROOT)
    return "<folder>" if relative == os.pardir or relative.startswith(os.pardir + os.sep) else relative


@contextlib.contextmanager
def recorded(name: str, command: str) -> Iterator[None]:
    """Everything printed inside the block, also written to
    docs/benchmarks/NAME.md once the block ends without an error, under a
    line naming the command that made it (`command` plus the arguments
    given) and the machine. Written to a temporary file and renamed, so a
    reader never sees half a table."""
    arguments = " ".join(_shown(argument) for argument in sys.argv[1:])
    if arguments:
        command = f'{command} ARGS="{arguments}"'
    tee = _Tee(sys.stdout)
    sys.stdout = tee
    print(
        f"Made by `{command}` at {time.strftime('%H:%M', time.gmtime())} UTC on {description()}, "
        f"load average {os.getloadavg()[0]:.1f} at the start.\n",
        flush=True,
    )
    try:
        yield
    finally:
        sys.stdout = tee.stream
    os.makedirs(TABLES_DIR, exist_ok=True)
    path = table_path(name)
    partial = f"{path}.{os.getpid()}.tmp"
    with open(partial, "w", encoding="utf-8") as stream:
        stream.write("<!-- Written by the benchmark named below; run it again to replace this file. -->\n\n")
        stream.write(tee.copy.getvalue())
    os.replace(partial, path)
