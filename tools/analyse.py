"""The risk of a simulated run for each base unit: the exact success
probability, expected net result and expected number of spins on a fair
single-zero wheel, beside the product's Monte Carlo percentage.

    make analyse ARGS="--balance 100 --goal 10 --max-loss 50 --base-units 0.5 1 5"

The exact figures come from the simulated run seen as a finite absorbing
Markov chain (chain_builder.py lists it, chain_solver.py solves it).
"""

from tools import command_line

command_line.starting(__name__, "analyse")  # before the imports, which take seconds

import argparse
import hashlib
import json
import math
import os
import sys
import threading

from tqdm import tqdm

from tools import run_options
from tools.chain_builder import ChainTooLarge, size_error
from tools.chain_solver import exact_success
from tools.file_checks import plot_format_written, writable_file
from hostkit.files import replace_atomically
from tools import hosts

# Its table's chips and its wheel are the simulated host's.
hosts.use_host("sim")

REPETITIONS = 10000  # runs behind each of the product's percentages
CONFIDENCE = 0.95  # of the interval around each percentage


class Progress:
    """Progress bars with a time estimate on the terminal (tqdm), none when
    standard error is not a terminal."""

    def __init__(self, enabled=None):
        self.enabled = sys.stderr.isatty() if enabled is None else enabled

    def bar(self, label, total=None, unit="it", scale=False):
        """A bar that vanishes when closed; `scale` shows large counts as
        k and M."""
        return tqdm(
            desc=label,
            total=total,
            unit=unit,
            unit_scale=scale,
            leave=False,
            dynamic_ncols=True,
            disable=not self.enabled,
            file=sys.stderr,
            mininterval=0.2,
        )


_quiet = Progress(enabled=False)


def wilson_interval(successes, runs):
    """The Wilson score interval of a proportion, as two fractions."""
    from scipy.stats import binomtest

    interval = binomtest(successes, runs).proportion_ci(confidence_level=CONFIDENCE, method="wilson")
    return float(interval.low), float(interval.high)


def product_percentage(base_unit, initial_balance, goal, max_loss, progress=_quiet, expected_spins=None):
    """The product's Monte Carlo percentage and its 95 % interval, in percent.

    With progress bars on and the expected run length known, the wheel is
    wrapped in a counter (same draws, same source) and a thread shows the
    spins made against the expected total, with a time estimate."""
    import Percentages
    import Vesmira

    arguments = (base_unit, initial_balance, goal, max_loss, True)
    if not (progress.enabled and expected_spins):
        percentage = Vesmira.Vesmira_Percentage(*arguments)
    else:
        total = max(1, round(REPETITIONS * expected_spins))
        made = [0]
        draw = Percentages.spin_wheel

        def counted_spin():
            made[0] += 1
            return draw()

        finished = threading.Event()
        with progress.bar(
            f"base unit {base_unit}: the product's {REPETITIONS} simulated runs", total=total, unit=" spins", scale=True
        ) as bar:

            def show():
                while not finished.wait(0.2):
                    bar.update(min(made[0], total) - bar.n)

            reporter = threading.Thread(target=show, daemon=True)
            Percentages.spin_wheel = counted_spin
            reporter.start()
            try:
                percentage = Vesmira.Vesmira_Percentage(*arguments)
            finally:
                Percentages.spin_wheel = draw
                finished.set()
                reporter.join()
    low, high = wilson_interval(round(percentage * REPETITIONS / 100), REPETITIONS)
    return percentage, 100 * low, 100 * high


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = run_options.OptionParser(
        prog="make analyse ARGS=...",
        description="The risk of the Vesmira strategy's simulated run for each base unit, on a fair single-zero "
        "wheel: the exact success probability, expected net result (final minus starting balance) "
        "and expected number of spins, beside the product's Monte Carlo percentage (10000 runs) "
        "with its 95 % confidence interval.",
    )
    run_options.add_amounts(parser)
    parser.add_argument(
        "--base-units",
        type=run_options.base_unit,
        nargs="+",
        metavar="AMOUNT",
        help="base units to analyse, whole cents, each at most the starting balance, the goal "
        "and the loss limit (default: the simulated table's chips that fit the amounts)",
    )
    parser.add_argument(
        "--seed",
        type=run_options.whole_number,
        help="seed of the simulated wheel: each base unit's Monte Carlo percentage is then "
        "repeatable on its own, whatever else is listed",
    )
    parser.add_argument("--exact-only", action="store_true", help="skip the product's Monte Carlo percentage")
    parser.add_argument(
        "--json", action="store_true", help="print a JSON list, one object per base unit, instead of the table"
    )
    parser.add_argument(
        "--plot",
        metavar="FILE.png",
        help="draw the success probability and the expected net result against the base unit "
        "(any format matplotlib writes, by the file name's suffix)",
    )
    arguments = parser.parse_args(argv)
    parser.check_settings()
    given = arguments.base_units is not None
    if not given:
        import Rotamat

        chips = Rotamat.open_table("Simulated", "Table 1").chips_in("EUR")
        arguments.base_units = run_options.fitting_chips(chips, arguments.balance, arguments.goal, arguments.max_loss)
        if not arguments.base_units:
            parser.error(run_options.no_fitting_chip(chips, arguments.balance, arguments.goal, arguments.max_loss))
    else:
        unfit = run_options.unfitting_base_units(
            arguments.base_units, arguments.balance, arguments.goal, arguments.max_loss
        )
        if unfit:
            parser.error(f"argument --base-units: {unfit}")
    for unit in arguments.base_units:
        too_large = size_error(unit, arguments.balance, arguments.goal, arguments.max_loss)
        if too_large:
            parser.error(f"{'argument --base-units: ' if given else ''}base unit {unit}: {too_large}")
    if arguments.plot is not None:
        problem = writable_file(arguments.plot, plot_format_written, "matplotlib")
        if problem:
            parser.error(f"argument --plot: {problem}")
    if not arguments.exact_only:
        run_options.check_display(parser, ", or give --exact-only")
    return arguments


def row_seed(seed, base_unit):
    """The wheel's seed for one base unit's row: the same seed and base unit
    give the same draws, whichever other base units are listed."""
    cents = round(base_unit * 100)
    return int.from_bytes(hashlib.sha256(f"{seed}/{cents}".encode()).digest()[:8], "big")


def analyse(arguments, progress):
    """One row per base unit: the exact figures and, unless exact only, the
    product's percentage with its interval."""
    units = arguments.base_units
    with progress.bar("base units", total=len(units), unit=" units") as overall:
        for unit in units:
            exact = exact_success(unit, arguments.balance, arguments.goal, arguments.max_loss, progress)
            row = {
                "base_unit": unit,
                "exact_probability": exact["probability"],
                "expected_net": exact["expected_net"],
                "expected_spins": exact["expected_spins"],
                "states": exact["states"],
                "method": exact["method"],
                "error": exact["error"],
            }
            if not arguments.exact_only:
                if arguments.seed is not None:
                    import Percentages

                    Percentages.seed(row_seed(arguments.seed, unit))
                percentage, low, high = product_percentage(
                    unit, arguments.balance, arguments.goal, arguments.max_loss, progress, exact["expected_spins"]
                )
                row.update(percentage=percentage, ci_low=low, ci_high=high)
            overall.update(1)
            yield row


def unit_width(units):
    """The width of the base unit column: its heading or the longest unit."""
    return max([len("base unit")] + [len(str(unit)) for unit in units])


def table_header(exact_only, width):
    header = f"{'base unit':>{width}}  {'exact %':>8}  {'expected net':>12}  {'spins':>9}  {'states':>9}"
    if not exact_only:
        header += f"  {'product %':>9}  {'95 % interval':>16}  {'off by':>8}"
    return header


def table_line(row, width=10):
    line = (
        f"{row['base_unit']!s:>{width}}  {100 * row['exact_probability']:8.2f}  {row['expected_net']:+12.2f}  "
        f"{row['expected_spins']:9.1f}  {row['states']:9,}"
    )
    if "percentage" in row:
        p = row["exact_probability"]
        error = math.sqrt(p * (1 - p) / REPETITIONS)
        off = abs(row["percentage"] / 100 - p) / error if error else (0.0 if row["percentage"] / 100 == p else math.inf)
        line += f"  {row['percentage']:9.2f}  {row['ci_low']:6.2f} .. {row['ci_high']:6.2f}  {off:5.1f} SE"
    if row["method"] == "iteration":
        line += f"  (exact within {row['error']:.1e}, by iteration)"
    return line


JSON_KEYS = ("base_unit", "exact_probability", "expected_net", "expected_spins", "percentage", "ci_low", "ci_high")


def json_row(row):
    return json.dumps({key: row[key] for key in JSON_KEYS if key in row})


def plot(rows, path, arguments):
    """The plot written to a temporary file and renamed, so a failure leaves
    no half-written plot."""
    figure = plot_figure(rows, arguments)
    replace_atomically(
        path, lambda temporary: figure.savefig(temporary, dpi=110, format=os.path.splitext(path)[1].lstrip(".").lower())
    )


def plot_figure(rows, arguments):
    """Success probability and expected net result against the base unit,
    with the Monte Carlo percentages and their 95 % intervals."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    units = [row["base_unit"] for row in rows]
    figure = Figure(figsize=(7, 6.5), constrained_layout=True)
    top, bottom = figure.subplots(2, 1, sharex=True)
    # The exact values as open circles on a line, the product's as filled
    # squares drawn over them, smaller than the circles: a percentage on
    # its exact value shows inside the circle.
    top.plot(
        units,
        [100 * row["exact_probability"] for row in rows],
        "o-",
        color="tab:blue",
        markersize=9,
        markerfacecolor="none",
        markeredgewidth=1.5,
        zorder=2,
        label="exact (fair wheel)",
    )
    with_mc = [row for row in rows if "percentage" in row]
    if with_mc:
        top.errorbar(
            [row["base_unit"] for row in with_mc],
            [row["percentage"] for row in with_mc],
            yerr=[
                [row["percentage"] - row["ci_low"] for row in with_mc],
                [row["ci_high"] - row["percentage"] for row in with_mc],
            ],
            fmt="s",
            color="tab:orange",
            ecolor="tab:orange",
            capsize=4,
            markersize=4,
            zorder=3,
            label=f"product, {REPETITIONS} runs (95 % interval)",
        )
    top.set_ylabel("runs that reach the goal (%)")
    top.legend(loc="best")
    top.grid(True, alpha=0.3)
    bottom.axhline(0, color="grey", linewidth=0.8)
    bottom.plot(units, [row["expected_net"] for row in rows], "o-", color="tab:red")
    bottom.set_ylabel("expected net result of a run")
    bottom.grid(True, alpha=0.3)
    if len(units) > 1 and max(units) / min(units) >= 20:
        bottom.set_xscale("log")
        bottom.minorticks_off()
        bottom.set_xlabel("base unit (log scale)")
    else:
        bottom.set_xlabel("base unit")
    bottom.set_xticks(units, [str(unit) for unit in units])
    figure.suptitle(f"Starting balance {arguments.balance}, goal +{arguments.goal}, loss limit {arguments.max_loss}")
    return figure


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    progress = Progress()
    rows = []
    width = unit_width(arguments.base_units)

    def show(line):
        # Written past the progress bars, which redraw below it; flushed so
        # that each row appears as soon as it is done, on a pipe too.
        if progress.enabled:
            tqdm.write(line, file=sys.stdout)
        else:
            print(line)
        sys.stdout.flush()

    if not arguments.json:
        show(
            f"Starting balance {arguments.balance}, goal +{arguments.goal}, loss limit {arguments.max_loss}; "
            f"fair single-zero wheel (each spin wins with probability 18/37)."
        )
        show(table_header(arguments.exact_only, width))
    rows_out = analyse(arguments, progress)
    while True:
        try:
            row = next(rows_out, None)
        except ChainTooLarge as error:
            # Counted only once built: the amounts alone did not show it.
            print(f"analyse: {error}", file=sys.stderr)
            return 1
        if row is None:
            break
        if not arguments.json:
            show(table_line(row, width))
        rows.append(row)
    if arguments.json:
        # All at once when every row is done: whatever ends the command
        # sooner, standard output holds a whole JSON list or nothing.
        show("[" + ",\n ".join(json_row(row) for row in rows) + "]")
    if arguments.plot is not None:
        plot(rows, arguments.plot, arguments)
        if not arguments.json:
            print(f"Plot: {arguments.plot}")
    return 0


def run(argv: list[str] | None = None) -> int:
    return command_line.run(main, "analyse", argv)


if __name__ == "__main__":
    sys.exit(run())
