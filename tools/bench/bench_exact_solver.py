"""Time and memory of the analysis' exact figures (tools/chain_solver.py),
each configuration in a fresh process:

- the configurations grow from 118,008 to over 1.2 million states (base
  unit 0.01), so the time and memory per state show how they grow;
- the first one runs again while another process, started here, keeps one
  core busy with a plain Python loop; the ratio of the two times is what a
  user sees with something else running.

Each child reports the time of its imports (numpy, scipy) and of the call
to `exact_success` alone, in wall-clock and in CPU time (all threads: more
CPU than wall time would be threads working at once, more wall than CPU
time is waiting for a core), its peak resident memory (ru_maxrss) and its
resident memory once the imports are done. Idle and busy runs of the first
configuration alternate, and the best of each is kept; the larger
configurations run twice each, in turn, and the run with the least CPU time
is kept. The load average is printed before and after, as on a shared
machine the other jobs' load moves every wall-clock figure.

    make bench-exact            (ARGS="--repeats 5" for more alternations)
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time
from typing import Any

from tools.bench import machine

# A configuration: base unit, starting balance, goal, loss limit.
type Config = tuple[float, float, float, float]
# A child's measurements, as it reports them (the keys `child` prints).
type Run = dict[str, Any]

FIRST: Config = (0.01, 100, 20, 50)
GROWING: list[Config] = [
    FIRST,
    (0.01, 300, 60, 150),
    (0.01, 600, 120, 300),
    (0.01, 1000, 200, 500),
    (0.01, 1100, 220, 550),
]


def child(config: Config) -> None:
    """Runs in the fresh process: imports, one call, the measurements."""
    started = time.perf_counter()
    import scipy.sparse.csgraph  # imported before the call, to time it apart
    import scipy.sparse.linalg  # noqa: F401
    import threadpoolctl  # noqa: F401

    from tools import chain_solver

    imported = time.perf_counter()
    baseline = _resident_mb()
    cpu_before = _cpu_seconds()
    result = chain_solver.exact_success(*config)
    done = time.perf_counter()
    print(
        json.dumps(
            {
                "states": result["states"],
                "method": result["method"],
                "imports": imported - started,
                "call": done - imported,
                "cpu": _cpu_seconds() - cpu_before,
                "process_cpu": _cpu_seconds(),
                "baseline_mb": baseline,
                "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
            }
        )
    )


def _cpu_seconds() -> float:
    """User and system time of this process, all its threads."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def _resident_mb() -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def measure(config: Config) -> Run:
    output = subprocess.run(
        [sys.executable, "-m", "tools.bench.bench_exact_solver", "--child", json.dumps(config)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    run: Run = json.loads(output)
    return run


def busy_core() -> subprocess.Popen[bytes]:
    """A process that keeps one core busy until it is killed."""
    return subprocess.Popen([sys.executable, "-c", "while True: pass"])


def best(runs: list[Run]) -> Run:
    return min(runs, key=lambda run: run["call"])


def least_cpu(runs: list[Run]) -> Run:
    return min(runs, key=lambda run: run["cpu"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3, help="idle and busy runs of the first configuration")
    parser.add_argument(
        "--growing-repeats",
        type=int,
        default=2,
        help="runs of each larger configuration (the one with the least CPU time is kept)",
    )
    parser.add_argument("--child", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        child(tuple(json.loads(arguments.child)))
        return
    with machine.recorded("exact-solver", "make bench-exact"):
        measure_all(arguments)


def measure_all(arguments: argparse.Namespace) -> None:
    idle: list[Run] = []
    busy: list[Run] = []
    for _ in range(arguments.repeats):
        idle.append(measure(FIRST))
        spinner = busy_core()
        try:
            time.sleep(0.2)
            busy.append(measure(FIRST))
        finally:
            spinner.kill()
            spinner.wait()
    rows = [("idle", best(idle))] + [("busy core", best(busy))]
    growing: dict[Config, list[Run]] = {config: [] for config in GROWING[1:]}
    for _ in range(arguments.growing_repeats):
        for config in GROWING[1:]:
            growing[config].append(measure(config))
    rows += [("idle", least_cpu(runs)) for runs in growing.values()]
    configs = [FIRST, FIRST] + GROWING[1:]
    first = rows[0][1]
    print()
    print(
        "| configuration | other load | states | imports s | call s | call CPU s | process CPU s "
        "| call CPU µs/state | peak MB | peak over imports MB | bytes/state over imports "
        "| call CPU / first | states / first |"
    )
    print("|---" * 13 + "|")
    for config, (load, run) in zip(configs, rows):
        over = run["peak_mb"] - run["baseline_mb"]
        cells = [
            " / ".join(map(str, config)),
            load,
            f"{run['states']:,}",
            f"{run['imports']:.2f}",
            f"{run['call']:.2f}",
            f"{run['cpu']:.2f}",
            f"{run['process_cpu']:.2f}",
            f"{1e6 * run['cpu'] / run['states']:.1f}",
            f"{run['peak_mb']:.0f}",
            f"{over:.0f}",
            f"{over * 2**20 / run['states']:.0f}",
            f"{run['cpu'] / first['cpu']:.2f}x",
            f"{run['states'] / first['states']:.2f}x",
        ]
        print("| " + " | ".join(cells) + " |")
    print()
    print(
        f"busy core / idle, best of {arguments.repeats} each: {best(busy)['call'] / best(idle)['call']:.2f}x in wall "
        f"time, {best(busy)['cpu'] / best(idle)['cpu']:.2f}x in CPU time "
        f"(all idle calls: {', '.join(f'{run["call"]:.2f}' for run in idle)} s; "
        f"busy: {', '.join(f'{run["call"]:.2f}' for run in busy)} s); "
        f"load average {os.getloadavg()[0]:.1f} at the end"
    )


if __name__ == "__main__":
    main()
