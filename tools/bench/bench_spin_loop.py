"""Speed of the simulator's spin loop against the bare calls of the wheel and
against an earlier build of the module, side by side in one process.

The estimate is `Vesmira_Percentage(1, 100, 10, 30, True)` with the C-level
wheel of `make bench` (an itertools.cycle's __next__ over fixed numbers) in a
`Percentages` that is a plain module: the case where the module's own work
per spin shows most. The bare calls are the same number of calls of the same
wheel made from C with nothing around them (`make bench`'s floor). The
earlier build is loaded into the same process from the folder it was
installed in with `pip install --target`, with a `Percentages` of its own.
Five rounds; in each, the best of 7 timings of each, interleaved.

Run after `make install`, with a display for the module's start-up imports:
make bench-spin ARGS="--previous <folder> --previous-name <commit>"
(without --previous, this build against the bare calls only).
"""
import argparse
import importlib.util
import pathlib
import types

from tools import hosts

hosts.use_host("sim")

import Vesmira
from tools.bench import machine
from tools.bench.bench_offline_analysis import bare_calls, c_wheel

ROUNDS = 5
REPEATS = 7
AMOUNTS = (1, 100, 10, 30)


def load_build(folder):
    """The Vesmira module of the build installed in `folder`, loaded beside
    this one (not entered in sys.modules)."""
    found = sorted(pathlib.Path(folder).glob("Vesmira.*.so")) + sorted(pathlib.Path(folder).glob("Vesmira.*.pyd"))
    if not found:
        raise SystemExit(f"no built Vesmira module in {folder}")
    spec = importlib.util.spec_from_file_location("Vesmira", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def spins_of_one_estimate(module):
    wheel = c_wheel()
    calls = 0

    def counting():
        nonlocal calls
        calls += 1
        return wheel()

    module.Percentages.spin_wheel = counting
    module.Vesmira_Percentage(*AMOUNTS, True)
    return calls


def estimate(module):
    def action():
        module.Percentages.spin_wheel = c_wheel()
        module.Vesmira_Percentage(*AMOUNTS, True)
    return action


def best_per_spin(actions, spins):
    """ns per spin of each action: the best of REPEATS interleaved timings."""
    return [seconds / spins * 1e9 for seconds in machine.best_of(REPEATS, actions)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--previous", type=pathlib.Path,
                        help="folder holding an earlier build of the module (pip install --target)")
    parser.add_argument("--previous-name", default="previous build", help="how the table names that build")
    args = parser.parse_args()

    builds = {"this build": Vesmira}
    if args.previous is not None:
        builds = {args.previous_name: load_build(args.previous), **builds}
    for module in builds.values():
        module.Percentages = types.ModuleType("Percentages")  # a plain module of its own
    spins = spins_of_one_estimate(Vesmira)
    actions = [estimate(module) for module in builds.values()] + [bare_calls(c_wheel, spins)]

    print(f"`Vesmira_Percentage{(*AMOUNTS, True)}`, C-level wheel, `Percentages` a plain module, {spins} spins "
          f"an estimate; ns per spin, best of {REPEATS} interleaved timings per round.")
    print()
    names = list(builds)
    heading = ["round", "bare calls"] + [f"{name}: ns, / bare" for name in names]
    if len(names) == 2:
        heading.append(f"{names[1]} / {names[0]}")
    print("| " + " | ".join(heading) + " |")
    print("|" + "---|" * len(heading))
    for round_number in range(1, ROUNDS + 1):
        *per_build, bare = best_per_spin(actions, spins)
        cells = [str(round_number), f"{bare:.1f}"] + [f"{t:.1f}, {t / bare:.2f}x" for t in per_build]
        if len(names) == 2:
            cells.append(f"{per_build[1] / per_build[0]:.2f}x")
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    with machine.recorded("spin-loop", "make bench-spin"):
        main()
