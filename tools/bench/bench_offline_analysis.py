"""Speed of the success percentage (10000 simulated runs), side by side in
one process:

- the module with a C-level wheel (`itertools.cycle(numbers).__next__` over a
  fixed random sequence) and with the host's Python-level wheel
  (`random.randint(0, 36)` inside a function, as simhost/Percentages.py has it);
- the physical limit: the same wheel called the same number of times from C
  with nothing else around it;
- a plain-Python simulator (tools/bench/pure_python_simulator.py) on the C-level
  wheel, the baseline a user would otherwise run.

Each time is the best of a few interleaved repeats. Ratios are per spin.
Run after `make install`, with a display for the module's start-up imports:
make bench
"""
import collections
import itertools
import os
import platform
import random
import sys
import time

import Percentages
import Vesmira
import pure_python_simulator

CONFIGURATIONS = [
    ("int 1 / 100 / 10 / 30", (1, 100, 10, 30)),
    ("float 0.5 / 50.0 / 5.0 / 20.0", (0.5, 50.0, 5.0, 20.0)),
    ("long runs 1 / 1000 / 200 / 500", (1, 1000, 200, 500)),
]
SEED = 20251216
_numbers = random.Random(SEED)
NUMBERS = [_numbers.randint(0, 36) for _ in range(1_000_003)]
HOST_SPIN = Percentages.spin_wheel


def c_wheel():
    return itertools.cycle(NUMBERS).__next__


def seeded_host_wheel():
    Percentages.seed(SEED)
    return HOST_SPIN


def count_spins(make_wheel, amounts):
    """Spins of one estimate with a fresh wheel (counted through a wrapper;
    the timed runs use the same wheel unwrapped, so they spin the same)."""
    wheel = make_wheel()
    calls = 0

    def counting():
        nonlocal calls
        calls += 1
        return wheel()

    Percentages.spin_wheel = counting
    Vesmira.Vesmira_Percentage(*amounts, True)
    return calls


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def module_estimate(make_wheel, amounts):
    def action():
        Percentages.spin_wheel = make_wheel()
        Vesmira.Vesmira_Percentage(*amounts, True)
    return action


def bare_calls(make_wheel, n):
    def action():
        wheel = make_wheel()
        collections.deque(itertools.starmap(wheel, itertools.repeat((), n)), maxlen=0)
    return action


def python_estimate(amounts, repetition):
    def action():
        Percentages.spin_wheel = c_wheel()
        pure_python_simulator.Vesmira_Percentage(*amounts, True, repetition=repetition)
    return action


def best_of(repeats, actions):
    """Best time of each action over `repeats` interleaved rounds."""
    best = [float("inf")] * len(actions)
    for _ in range(repeats):
        for i, action in enumerate(actions):
            best[i] = min(best[i], timed(action))
    return best


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main():
    print(f"# {time.strftime('%Y-%m-%d', time.gmtime())}, Python {platform.python_version()}, "
          f"{platform.machine()}, {os.cpu_count()} cores, {cpu_name()}")
    print("| configuration | spins / 10000 runs | wheel | module ns/spin | bare call ns/spin | module / bare "
          "| plain Python ns/spin | plain Python / module |")
    print("|---|---|---|---|---|---|---|---|")
    for name, amounts in CONFIGURATIONS:
        spins = count_spins(c_wheel, amounts)
        long_runs = spins > 20_000_000
        # The plain-Python baseline plays fewer runs where 10000 would take
        # minutes; its time is compared per spin. All three are timed in the
        # same rounds, so a busy moment of the machine touches all of them.
        repetition = 1000 if long_runs else 10000
        Percentages.spin_wheel = counting_wheel = CountingWheel(c_wheel())
        pure_python_simulator.Vesmira_Percentage(*amounts, True, repetition=repetition)
        python_spins = counting_wheel.calls
        module_t, bare_t, python_t = best_of(2 if long_runs else 5, [
            module_estimate(c_wheel, amounts), bare_calls(c_wheel, spins), python_estimate(amounts, repetition)])
        per_spin = module_t / spins
        print(f"| {name} | {spins} | C-level cycle | {per_spin * 1e9:.1f} | {bare_t / spins * 1e9:.1f} "
              f"| {module_t / bare_t:.2f}x | {python_t / python_spins * 1e9:.0f} "
              f"| {python_t / python_spins / per_spin:.1f}x |", flush=True)

        host_spins = count_spins(seeded_host_wheel, amounts)
        module_t, bare_t = best_of(1 if long_runs else 3, [module_estimate(seeded_host_wheel, amounts),
                                                          bare_calls(seeded_host_wheel, host_spins)])
        print(f"| {name} | {host_spins} | random.randint | {module_t / host_spins * 1e9:.1f} "
              f"| {bare_t / host_spins * 1e9:.1f} | {module_t / bare_t:.2f}x | | |", flush=True)
    Percentages.spin_wheel = HOST_SPIN


class CountingWheel:
    def __init__(self, wheel):
        self.wheel = wheel
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self.wheel()


if __name__ == "__main__":
    main()
