"""Speed of the small exported functions (get_color, bet_amount_per_step,
can_I_reset), side by side in one process with:

- the floors: `operator.not_(x)` for a one-argument call and
  `operator.is_(a, b)` for a two-argument one, the cheapest calls of a C
  function that the interpreter makes;
- the same rules written in plain Python (tools/strategy_rules.py), the
  baseline a user would otherwise run;
- for can_I_reset, its keyword form `can_I_reset(step=..., results_wl=...)`;
- with `--previous <folder>`, the same call of an earlier build installed
  there with `pip install --target`, loaded beside this one.

Every time is one call inside a timeit loop (the loop's own cost included,
the same for every row), the best of 31 interleaved repeats, taken in turn in the order of the
row, then in the reverse order, so that neither build always runs first.
Run after `make install`, with a display for the module's start-up imports:
make bench-small
make bench-small ARGS="--previous <folder> --previous-name <commit>"
"""

import argparse
import operator
import pathlib
import statistics
import sys
import timeit
from fractions import Fraction
from typing import Any

from tools import hosts

hosts.use_host("sim")

import Vesmira
from tools.bench import machine
from tools import strategy_rules
from tools.bench.bench_spin_loop import TARGET_AGAINST_PREVIOUS, load_build

WL = ["L", "W", "W"]

# (function name, label, positional arguments), plain ints first: those are
# what the targets are about; the others show that no input is slower than
# plain Python.
CASES: list[tuple[str, str, tuple[Any, ...]]] = [
    ("get_color", "17", (17,)),
    ("get_color", "0", (0,)),
    ("get_color", "37", (37,)),
    ("get_color", "17.0", (17.0,)),
    ("get_color", "Fraction(17)", (Fraction(17),)),
    ("get_color", "'17'", ("17",)),
    ("bet_amount_per_step", "1", (1,)),
    ("bet_amount_per_step", "7", (7,)),
    ("bet_amount_per_step", "8", (8,)),
    ("bet_amount_per_step", "3.0", (3.0,)),
    ("bet_amount_per_step", "Fraction(3)", (Fraction(3),)),
    ("can_I_reset", "1, ['L','W','W']", (1, WL)),
    ("can_I_reset", "2, ['L','W']", (2, ["L", "W"])),
    ("can_I_reset", "2, ['W','L']", (2, ["W", "L"])),
    ("can_I_reset", "3, ['W','L','W']", (3, ["W", "L", "W"])),
    ("can_I_reset", "6, ['L','L','W','L']", (6, ["L", "L", "W", "L"])),
    ("can_I_reset", "9, ['L','W','W']", (9, WL)),
    ("can_I_reset", "3, ('W','L','W')", (3, ("W", "L", "W"))),
    ("can_I_reset", "3.0, ['W','L','W']", (3.0, ["W", "L", "W"])),
    ("can_I_reset", "2.0, ['L','W']", (2.0, ["L", "W"])),
    ("can_I_reset", "Fraction(3), ['W','L','W']", (Fraction(3), ["W", "L", "W"])),
    ("can_I_reset", "3, 'WLW'", (3, "WLW")),
]
TARGET_STEPS = {"1", "2", "3", "9"}  # can_I_reset steps the two-argument target names
SECONDS_PER_TIMING = 0.01
REPEATS = 31


def timer(statement: str, namespace: dict[str, Any]) -> timeit.Timer:
    return timeit.Timer(statement, globals=namespace)


def per_call_ns(timers: list[timeit.Timer]) -> list[float]:
    """Best time per call of each timer, over interleaved repeats of about
    SECONDS_PER_TIMING each (the best of many short timings is the one the
    other jobs of a shared machine disturbed least)."""
    numbers = []
    for t in timers:
        calls, seconds = t.autorange()
        numbers.append(max(1, int(calls * SECONDS_PER_TIMING / seconds)))
    best = [float("inf")] * len(timers)
    for repeat in range(REPEATS):
        order = range(len(timers)) if repeat % 2 == 0 else reversed(range(len(timers)))
        for i in order:
            best[i] = min(best[i], timers[i].timeit(numbers[i]) / numbers[i] * 1e9)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--previous", type=pathlib.Path, help="folder holding an earlier build of the module (pip install --target)"
    )
    parser.add_argument("--previous-name", default="previous build", help="how the table names that build")
    options = parser.parse_args()
    previous = load_build(options.previous) if options.previous is not None else None
    previous_name = options.previous_name

    floors = per_call_ns(
        [timer("f(a)", {"f": operator.not_, "a": 17}), timer("f(a, b)", {"f": operator.is_, "a": 3, "b": WL})]
    )
    one_arg_floor, two_arg_floor = floors
    print(f"floors: operator.not_ {one_arg_floor:.0f} ns, operator.is_ {two_arg_floor:.0f} ns")
    print()
    previous_heading = f" {previous_name} ns | module / {previous_name} |" if previous else ""
    print(
        "| function | arguments | module ns | plain Python ns | module / plain Python | floor ns "
        "| module / floor | keyword form ns | keyword - positional ns |" + previous_heading
    )
    print("|---|---|---|---|---|---|---|---|---|" + ("---|---|" if previous else ""))
    failures = []
    against_previous = []
    for name, label, args in CASES:
        module_function = getattr(Vesmira, name)
        python_function = getattr(strategy_rules, name)
        names = {f"a{i}": value for i, value in enumerate(args)}
        call = ", ".join(names)
        timers = [
            timer(f"f({call})", {"f": module_function, **names}),
            timer(f"f({call})", {"f": python_function, **names}),
        ]
        if name == "can_I_reset":
            timers.append(timer("f(step=a0, results_wl=a1)", {"f": module_function, **names}))
        if previous:
            timers.append(timer(f"f({call})", {"f": getattr(previous, name), **names}))
        times = per_call_ns(timers)
        module_ns, python_ns = times[0], times[1]
        floor = one_arg_floor if len(args) == 1 else two_arg_floor
        keyword_columns = " | |"
        if name == "can_I_reset":
            keyword_columns = f" {times[2]:.0f} | {times[2] - module_ns:+.0f} |"
        previous_columns = ""
        if previous:
            against_previous.append(module_ns / times[-1])
            previous_columns = f" {times[-1]:.0f} | {module_ns / times[-1]:.2f}x |"
        print(
            f"| {name} | {label} | {module_ns:.0f} | {python_ns:.0f} | {module_ns / python_ns:.2f}x "
            f"| {floor:.0f} | {module_ns / floor:.2f}x |{keyword_columns}{previous_columns}",
            flush=True,
        )

        if module_ns > python_ns:
            failures.append(f"{name}({label}) slower than plain Python")
        plain_int = all(type(value) is int or type(value) is list for value in args)
        if plain_int and name != "can_I_reset" and module_ns > 2 * floor:
            failures.append(f"{name}({label}) beyond 2x the one-argument floor")
        step = label.split(",")[0]
        if plain_int and name == "can_I_reset" and step in TARGET_STEPS:
            if module_ns > 3 * floor:
                failures.append(f"{name}({label}) beyond 3x the two-argument floor")
            if times[2] - module_ns > 60:
                failures.append(f"{name}({label}) keyword form more than 60 ns over the positional one")
    print()
    if against_previous:
        ratio = statistics.median(against_previous)
        print(f"this build / {previous_name}: {ratio:.2f}x, median of the rows (target {TARGET_AGAINST_PREVIOUS}x)")
        print()
        if ratio > TARGET_AGAINST_PREVIOUS:
            failures.append(f"this build / {previous_name} beyond {TARGET_AGAINST_PREVIOUS}x")
    print("targets: " + ("all met" if not failures else "not met: " + "; ".join(failures)))
    return 0


if __name__ == "__main__":
    with machine.recorded("small-functions", "make bench-small"):
        status = main()
    sys.exit(status)
