"""Speed of the success percentage (10000 simulated runs), side by side in
one process:

- the module with a C-level wheel (the `__next__` of a chain over a fixed
  random sequence repeated: `c_wheel` below) and with the host's Python-level wheel
  (`random.randint(0, 36)` inside a function, as the hosts' wheel, hostkit/wheel.py, has it);
- with `Percentages` as the host gives it (a plain module) and as any other
  object (a `types.SimpleNamespace`, a class instance) holding the wheel;
- the physical limit: the same wheel called the same number of times from C
  with nothing else around it; for an object host with the C-level wheel,
  also the attribute lookup and call made from C over the same object
  (`operator.methodcaller("spin_wheel")`);
- the plain-Python simulator (tools/plain_simulator.py) on the C-level
  wheel, the baseline a user would otherwise run.

Each time is the best of a few interleaved repeats. Ratios are per spin.
Run after `make install`, with a display for the module's start-up imports:
make bench            (ARGS="--skip-long" leaves out the long-run configuration)
"""

import collections
import itertools
import operator
import random
import sys
import types
from collections.abc import Callable
from typing import Any

from tools import hosts

hosts.use_host("sim")

import Percentages
import Vesmira
from tools.bench import machine
from tools import plain_simulator

# A wheel: called for each spin, answers the number.
type Wheel = Callable[[], int]
# An action the benchmark times.
type Action = Callable[[], None]
# The amounts of an estimate: base unit, starting balance, goal, loss limit.
type Amounts = tuple[float, float, float, float]

CONFIGURATIONS: list[tuple[str, Amounts]] = [
    ("int 1 / 100 / 10 / 30", (1, 100, 10, 30)),
    ("float 0.5 / 50.0 / 5.0 / 20.0", (0.5, 50.0, 5.0, 20.0)),
    ("long runs 1 / 1000 / 200 / 500", (1, 1000, 200, 500)),
]
SEED = 20251216
_numbers = random.Random(SEED)
NUMBERS = [_numbers.randint(0, 36) for _ in range(1_000_003)]
HOST_SPIN = Percentages.spin_wheel


def c_wheel() -> Wheel:
    """NUMBERS over and over, from C, allocating nothing as it goes. Not an
    itertools.cycle: a cycle copies the numbers into a list of its own on
    its first pass (8 MB here, grown as it goes), and whether that memory
    comes as fresh pages (a page fault every 512 spins) or as pages the
    process freed before depends on what ran before, which moved the time of
    a spin by 5 ns from one arrangement of the same timings to another."""
    return itertools.chain.from_iterable(itertools.repeat(NUMBERS)).__next__


def seeded_host_wheel() -> Wheel:
    Percentages.seed(SEED)
    return HOST_SPIN


class WheelHost:
    """A plain class instance as Percentages."""

    def __init__(self, wheel: Wheel) -> None:
        self.spin_wheel = wheel


# How Percentages is given to the module: the host's module itself, or an
# object holding the wheel as its spin_wheel attribute.
HOST_SHAPES: dict[str, Callable[..., Any] | None] = {
    "module": None,
    "SimpleNamespace": types.SimpleNamespace,
    "class instance": WheelHost,
}


def install(shape: str, wheel: Wheel) -> Any:
    """Binds Vesmira's Percentages in the given shape around `wheel`; returns it."""
    make_host = HOST_SHAPES[shape]
    if make_host is None:
        Percentages.spin_wheel = wheel
        host = Percentages
    else:
        host = make_host(spin_wheel=wheel) if make_host is types.SimpleNamespace else make_host(wheel)
    # A name of the host's, which the module's stubs leave out.
    Vesmira.Percentages = host  # type: ignore[attr-defined]
    return host


def count_spins(make_wheel: Callable[[], Wheel], amounts: Amounts) -> int:
    """Spins of one estimate with a fresh wheel (counted through a wrapper;
    the timed runs use the same wheel unwrapped, so they spin the same)."""
    wheel = make_wheel()
    calls = 0

    def counting() -> int:
        nonlocal calls
        calls += 1
        return wheel()

    install("module", counting)
    Vesmira.Vesmira_Percentage(*amounts, True)
    return calls


def module_estimate(make_wheel: Callable[[], Wheel], amounts: Amounts, shape: str = "module") -> Action:
    def action() -> None:
        install(shape, make_wheel())
        Vesmira.Vesmira_Percentage(*amounts, True)

    return action


def bare_calls(make_wheel: Callable[[], Wheel], n: int) -> Action:
    def action() -> None:
        wheel = make_wheel()
        collections.deque(itertools.starmap(wheel, itertools.repeat((), n)), maxlen=0)

    return action


def lookup_and_call(make_wheel: Callable[[], Wheel], n: int, shape: str) -> Action:
    """`obj.spin_wheel()` n times from C over the same kind of object."""

    def action() -> None:
        obj = install(shape, make_wheel())
        collections.deque(map(operator.methodcaller("spin_wheel"), itertools.repeat(obj, n)), maxlen=0)

    return action


def python_estimate(amounts: Amounts, repetition: int) -> Action:
    def action() -> None:
        install("module", c_wheel())
        plain_simulator.percentage(*amounts, repetition=repetition)

    return action


def row(
    name: str,
    spins: int,
    wheel: str,
    shape: str,
    module_t: float,
    reference: str,
    reference_t: float,
    python_column: str = "",
) -> None:
    print(
        f"| {name} | {spins} | {wheel} | {shape} | {module_t / spins * 1e9:.1f} | {reference} "
        f"| {reference_t / spins * 1e9:.1f} | {module_t / reference_t:.2f}x |{python_column}",
        flush=True,
    )


def main() -> None:
    skip_long = "--skip-long" in sys.argv[1:]
    print(
        "| configuration | spins / 10000 runs | wheel | Percentages | module ns/spin | reference "
        "| reference ns/spin | module / reference | plain Python ns/spin | plain Python / module |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, amounts in CONFIGURATIONS:
        spins = count_spins(c_wheel, amounts)
        long_runs = spins > 20_000_000
        if long_runs and skip_long:
            continue
        # The plain-Python baseline plays fewer runs where 10000 would take
        # minutes; its time is compared per spin. Everything of one wheel is
        # timed in the same rounds, so a busy moment of the machine touches
        # all of it.
        repetition = 1000 if long_runs else 10000
        install("module", counting_wheel := CountingWheel(c_wheel()))
        plain_simulator.percentage(*amounts, repetition=repetition)
        python_spins = counting_wheel.calls
        shapes = list(HOST_SHAPES)
        objects = shapes[1:]
        times = machine.best_of(
            2 if long_runs else 5,
            [
                bare_calls(c_wheel, spins),
                python_estimate(amounts, repetition),
                *[module_estimate(c_wheel, amounts, shape) for shape in shapes],
                *[lookup_and_call(c_wheel, spins, shape) for shape in objects],
            ],
        )
        bare_t, python_t, module_times, lookup_times = times[0], times[1], times[2:5], times[5:]
        python_per_spin = python_t / python_spins
        row(
            name,
            spins,
            "C-level wheel",
            "module",
            module_times[0],
            "bare calls",
            bare_t,
            f" {python_per_spin * 1e9:.0f} | {python_per_spin / (module_times[0] / spins):.1f}x |",
        )
        for shape, module_t, lookup_t in zip(objects, module_times[1:], lookup_times):
            row(name, spins, "C-level wheel", shape, module_t, "bare calls", bare_t, " | |")
            row(name, spins, "C-level wheel", shape, module_t, "methodcaller", lookup_t, " | |")

        # The Python-level wheel, for the module and one object shape.
        host_spins = count_spins(seeded_host_wheel, amounts)
        host_shapes = ["module", "SimpleNamespace"]
        times = machine.best_of(
            1 if long_runs else 3,
            [
                bare_calls(seeded_host_wheel, host_spins),
                *[module_estimate(seeded_host_wheel, amounts, shape) for shape in host_shapes],
            ],
        )
        for shape, module_t in zip(host_shapes, times[1:]):
            row(name, host_spins, "random.randint", shape, module_t, "bare calls", times[0], " | |")
    install("module", HOST_SPIN)


class CountingWheel:
    def __init__(self, wheel: Wheel) -> None:
        self.wheel = wheel
        self.calls = 0

    def __call__(self) -> int:
        self.calls += 1
        return self.wheel()


if __name__ == "__main__":
    with machine.recorded("offline-analysis", "make bench"):
        main()
