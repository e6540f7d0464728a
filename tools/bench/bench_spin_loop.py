"""Speed of the simulator's spin loop against the bare calls of the wheel and
against an earlier build of the module, side by side in one process.

The estimate is `Vesmira_Percentage(1, 100, 10, 30, True)` with a
`Percentages` that is a plain module, for three wheels: the C-level wheel of
`make bench` (fixed numbers over and over, allocating nothing), where the
module's own work per spin shows most; the host's wheel `random.randint(0,
36)`; and a Python wheel defined in the `Percentages` module that writes a
global of its own module at every spin (each write is a change the module
sees), against the same wheel writing a global of another module. The bare
calls are the same number of calls of the same wheel made from C with
nothing around them (`make bench`'s floor). The earlier build is loaded into
the same process from the folder it was installed in with `pip install
--target`, with a `Percentages` of its own.

Five rounds per wheel; in each, the best of 7 timings of each, interleaved,
the bare calls first and the builds in an order that alternates from round
to round (whichever runs right after the bare calls can gain or lose by
it), so the median of the rounds is fair to both.

Run after `make install`, with a display for the module's start-up imports:
make bench-spin ARGS="--previous <folder> --previous-name <commit>"
(without --previous, this build against the bare calls only).
"""

import argparse
import functools
import importlib.util
import pathlib
import random
import statistics
import sys
import types
from collections.abc import Mapping
from typing import Any, Protocol

from tools import hosts

hosts.use_host("sim")

import Vesmira
from tools.bench import machine
from tools.bench.bench_offline_analysis import Action, Wheel, bare_calls, c_wheel

ROUNDS = 5
REPEATS = 7
AMOUNTS = (1, 100, 10, 30)
SEED = 20251216
TARGET_AGAINST_PREVIOUS = 1.05
TARGET_OWN_GLOBAL = 1.2


def load_build(folder: pathlib.Path) -> types.ModuleType:
    """The Vesmira module of the build installed in `folder`, loaded beside
    this one (not entered in sys.modules)."""
    found = sorted(pathlib.Path(folder).glob("Vesmira.*.so")) + sorted(pathlib.Path(folder).glob("Vesmira.*.pyd"))
    if not found:
        raise SystemExit(f"no built Vesmira module in {folder}")
    spec = importlib.util.spec_from_file_location("Vesmira", found[0])
    assert spec is not None and spec.loader is not None  # a file of a known suffix
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class MakeWheel(Protocol):
    """Makes a fresh wheel; given the module the wheel is installed in
    (None for the bare calls)."""

    def __call__(self, home: types.ModuleType | None = None, /) -> Wheel: ...


# A build of the module (this one, or an earlier one loaded beside it).
type Build = Any
# Per round: the order the builds ran in, the bare calls' ns per spin, and
# each build's.
type Round = tuple[list[str], float, dict[str, float]]


def c_level_wheel(home: types.ModuleType | None = None) -> Wheel:
    return c_wheel()


def randint_wheel(home: types.ModuleType | None = None) -> Wheel:
    return functools.partial(random.Random(SEED).randint, 0, 36)


# A wheel as a host writes it in its own module: it keeps the last number in
# a global. `NEXT_NUMBER` is the C-level wheel it draws from, `STORE` the
# module whose global it writes.
GLOBAL_WRITER = """
def spin_wheel():
    STORE.last = number = NEXT_NUMBER()
    return number
"""


def global_writer(writes_own_module: bool) -> MakeWheel:
    """A `make_wheel` for a wheel defined in a fresh module that writes its
    own module's global (or another module's)."""

    def make_wheel(home: Any = None) -> Wheel:
        if home is None:
            home = types.ModuleType("Percentages")
        home.NEXT_NUMBER = c_wheel()
        home.STORE = home if writes_own_module else types.ModuleType("elsewhere")
        exec(GLOBAL_WRITER, vars(home))
        return home.spin_wheel

    return make_wheel


WHEELS: dict[str, MakeWheel] = {
    "C-level wheel": c_level_wheel,
    "`random.randint(0, 36)` wheel": randint_wheel,
    "wheel writing its own module's global": global_writer(True),
}
WRITES_ELSEWHERE = global_writer(False)


def install(module: Build, make_wheel: MakeWheel) -> None:
    """A plain module of its own as the build's Percentages, with the wheel:
    a global writer is defined in that module itself."""
    home: Any = types.ModuleType("Percentages")
    home.spin_wheel = make_wheel(home)
    module.Percentages = home


def spins_of_one_estimate(module: Build, make_wheel: MakeWheel) -> int:
    install(module, make_wheel)
    wheel = module.Percentages.spin_wheel
    calls = 0

    def counting() -> int:
        nonlocal calls
        calls += 1
        return wheel()

    module.Percentages.spin_wheel = counting
    module.Vesmira_Percentage(*AMOUNTS, True)
    return calls


def estimate(module: Build, make_wheel: MakeWheel) -> Action:
    def action() -> None:
        install(module, make_wheel)
        module.Vesmira_Percentage(*AMOUNTS, True)

    return action


def best_per_spin(actions: list[Action], spins: int) -> list[float]:
    """ns per spin of each action: the best of REPEATS interleaved timings."""
    return [seconds / spins * 1e9 for seconds in machine.best_of(REPEATS, actions)]


def timed_rounds(builds: Mapping[str, Build], make_wheel: MakeWheel, spins: int) -> list[Round]:
    """Per round: the bare calls' time and each build's, with the order in
    which the builds ran (reversed every other round)."""
    names = list(builds)
    rounds: list[Round] = []
    for round_number in range(ROUNDS):
        order = names if round_number % 2 == 0 else names[::-1]
        actions = [bare_calls(make_wheel, spins)] + [estimate(builds[name], make_wheel) for name in order]
        bare, *times = best_per_spin(actions, spins)
        rounds.append((order, bare, dict(zip(order, times))))
    return rounds


def print_table(title: str, names: list[str], rounds: list[Round]) -> None:
    print(f"**{title}**")
    print()
    heading = ["round", "order", "bare calls"] + [f"{name}: ns, / bare" for name in names]
    if len(names) == 2:
        heading.append(f"{names[1]} / {names[0]}")
    print("| " + " | ".join(heading) + " |")
    print("|" + "---|" * len(heading))
    for number, (order, bare, times) in enumerate(rounds, 1):
        cells = [str(number), ", then ".join(order), f"{bare:.1f}"]
        cells += [f"{times[name]:.1f}, {times[name] / bare:.2f}x" for name in names]
        if len(names) == 2:
            cells.append(f"{times[names[1]] / times[names[0]]:.2f}x")
        print("| " + " | ".join(cells) + " |")
    print()


def median_ratio(rounds: list[Round], numerator: str, denominator: str) -> float:
    return statistics.median(times[numerator] / times[denominator] for _, _, times in rounds)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--previous", type=pathlib.Path, help="folder holding an earlier build of the module (pip install --target)"
    )
    parser.add_argument("--previous-name", default="previous build", help="how the table names that build")
    args = parser.parse_args()

    builds: dict[str, Build] = {"this build": Vesmira}
    if args.previous is not None:
        builds = {args.previous_name: load_build(args.previous), **builds}
    names = list(builds)

    print(
        f"`Vesmira_Percentage{(*AMOUNTS, True)}`, `Percentages` a plain module; ns per spin, best of {REPEATS} "
        f"interleaved timings per round, the bare calls first, then the builds in the order the table gives "
        f"(reversed every other round)."
    )
    print()
    summary = []
    for title, make_wheel in WHEELS.items():
        spins = spins_of_one_estimate(Vesmira, make_wheel)
        rounds = timed_rounds(builds, make_wheel, spins)
        print_table(f"{title}, {spins} spins an estimate", names, rounds)
        if len(names) == 2:
            ratio = median_ratio(rounds, names[1], names[0])
            met = "met" if ratio <= TARGET_AGAINST_PREVIOUS else "NOT met"
            summary.append(
                f"- {title}: {names[1]} / {names[0]} {ratio:.2f}x, median of the rounds "
                f"(target {TARGET_AGAINST_PREVIOUS}x: {met})."
            )

    # The same global writer, writing another module's global: this build
    # only, alternating with the own-module writer.
    spins = spins_of_one_estimate(Vesmira, WRITES_ELSEWHERE)
    writers = {"own module": WHEELS["wheel writing its own module's global"], "elsewhere": WRITES_ELSEWHERE}
    rounds = []
    for round_number in range(ROUNDS):
        order = list(writers) if round_number % 2 == 0 else list(writers)[::-1]
        timings = best_per_spin([estimate(Vesmira, writers[name]) for name in order], spins)
        rounds.append((order, float("nan"), dict(zip(order, timings))))
    print(
        f"**This build, the global writer: writing its own module's global against another module's, "
        f"{spins} spins an estimate**"
    )
    print()
    print("| round | order | own module: ns | elsewhere: ns | own module / elsewhere |")
    print("|---|---|---|---|---|")
    for number, (order, _, times) in enumerate(rounds, 1):
        print(
            f"| {number} | {', then '.join(order)} | {times['own module']:.1f} | {times['elsewhere']:.1f} | "
            f"{times['own module'] / times['elsewhere']:.2f}x |"
        )
    print()
    ratio = median_ratio(rounds, "own module", "elsewhere")
    met = "met" if ratio <= TARGET_OWN_GLOBAL else "NOT met"
    summary.append(
        f"- Wheel writing its own module's global against one writing elsewhere: {ratio:.2f}x, median "
        f"of the rounds (target {TARGET_OWN_GLOBAL}x: {met})."
    )

    print("Medians:")
    print()
    for line in summary:
        print(line)
    sys.stdout.flush()


if __name__ == "__main__":
    with machine.recorded("spin-loop", "make bench-spin"):
        main()
