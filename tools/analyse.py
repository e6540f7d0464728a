"""The risk of a simulated run for each base unit: the exact success
probability, expected net result and expected number of spins on a fair
single-zero wheel, beside the product's Monte Carlo percentage.

    make analyse ARGS="--balance 100 --goal 10 --max-loss 50 --base-units 0.5 1 5"

The simulated run is a finite absorbing Markov chain. Its state between two
spins is (balance, step, the last two outcomes since the progression last
restarted):
- the stop tests read only the balance and the stake of the step;
- the reset rule, asked right after an outcome is appended, reads the step
  and at most the newest three outcomes since the restart, which are the two
  before the spin plus the new one; a restart empties the list.
Every spin wins with probability 18/37 (numbers 1 to 18) and loses with
19/37. Balances are computed with exactly the simulator's operations on the
same Python numbers (round(x, 2) where it rounds, not where it doesn't), so
each state's balance is the very value the simulator would hold.

Three figures solve (I - Q) x = r with the same matrix, Q holding the moves
between live states: the success probability (r: the one-spin chance of
reaching the goal), the expected number of spins (r: one spin per state) and
the expected net result (r: the one-spin expectation of the final balance
minus the starting balance, over the moves that end the run). With states
ordered by balance, I - Q is a banded M-matrix (every move changes the
balance by at most four stakes), so it is block tridiagonal with blocks of
the band's width. Block Gaussian elimination needs no pivoting between
blocks (every Schur complement of an M-matrix is again one, with a diagonal
that stays dominant); inside each block the dense solve pivots partially
(LAPACK). The time is proportional to states x band^2. A chain too wide for
that is solved by iterating from both sides instead: x_n from 0 rises and
y_n from 1 falls to the same limit, and the exact value lies between them;
their gap also bounds what the spins and the net result still lack.
"""
import hashlib
import json
import math
import os
import sys
import threading
from collections import deque

import numpy as np
from tqdm import tqdm

import run_options

WIN = 18 / 37
LOSE = 19 / 37
STAKE_UNITS = (1, 2, 2, 1, 2, 2, 4)  # base units staked at steps 1..7
REPETITIONS = 10000  # runs behind each of the product's percentages
Z95 = 1.959963984540054
BLOCK_BUDGET_BYTES = 1 << 30  # above this the direct solve gives way to iteration
MAX_STATES = 1_000_000

SUCCESS, FAILURE = -1, -2  # absorbing targets of a move


def reset_rule(step, window):
    """The progression's reset rule, given the newest (up to three) outcomes."""
    if step == 1:
        return False
    if step == 2 and window[-1] == "W":
        return True
    if 3 <= step <= 7:
        return window[-3:].count("W") >= 2
    return step > 7


class Progress:
    """Progress bars with a time estimate on the terminal (tqdm), none when
    standard error is not a terminal."""

    def __init__(self, enabled=None):
        self.enabled = sys.stderr.isatty() if enabled is None else enabled

    def bar(self, label, total=None, unit="it", scale=False):
        """A bar that vanishes when closed; `scale` shows large counts as
        k and M."""
        return tqdm(desc=label, total=total, unit=unit, unit_scale=scale, leave=False, dynamic_ncols=True,
                    disable=not self.enabled, file=sys.stderr, mininterval=0.2)


_quiet = Progress(enabled=False)


class Chain:
    """The live states of one configuration and where each spin takes them."""

    def __init__(self, base_unit, initial_balance, goal, max_loss):
        if round(4 * base_unit, 2) == 0 or base_unit < 0:
            raise ValueError(f"base unit {base_unit!r} makes no positive stake")
        self.base_unit = base_unit
        self.initial_balance = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        self.stakes = [None] + [round(units * base_unit, 2) for units in STAKE_UNITS]
        self.payouts = [None] + [round(2 * units * base_unit, 2) for units in STAKE_UNITS]
        self.states = []  # (balance, step, last two outcomes)
        self.win_to = []  # index of the next state, or SUCCESS / FAILURE
        self.lose_to = []
        # Final balance minus the starting balance where the move ends the
        # run, else 0.
        self.win_net = []
        self.lose_net = []

    def _bets(self, balance, step):
        """The simulator's stop tests for the next spin."""
        return (balance >= (self.initial_balance - self.max_loss) + self.stakes[step]
                and balance < self.initial_balance + self.goal)

    def _absorbed(self, balance):
        return SUCCESS if balance >= self.initial_balance + self.goal else FAILURE

    def start(self):
        balance = self.initial_balance
        return (balance, 1, ()) if self._bets(balance, 1) else self._absorbed(balance)

    def moves(self, state):
        """The states after a won and after a lost spin."""
        balance, step, last_two = state
        staked = round(balance - self.stakes[step], 2)

        window = last_two + ("W",)
        won_balance = staked + self.payouts[step]
        if reset_rule(step, window):
            won = (won_balance, 1, ())
        else:
            won = (won_balance, step - 1 if step in (6, 7) else step + 1, window[-2:])

        window = last_two + ("L",)
        if reset_rule(step, window) or step == 7:
            lost = (staked, 1, ())
        else:
            lost = (staked, step + 1, window[-2:])
        return won, lost

    def build(self, progress=_quiet):
        first = self.start()
        if not isinstance(first, tuple):
            return first
        index = {first: 0}
        self.states = [first]
        queue = deque([first])
        with progress.bar(f"base unit {self.base_unit}: building the chain", unit=" states", scale=True) as bar:
            self._explore(index, queue, bar)
        return None

    def _explore(self, index, queue, bar):
        while queue:
            state = queue.popleft()
            targets = []
            nets = []
            for nxt in self.moves(state):
                if not self._bets(nxt[0], nxt[1]):
                    targets.append(self._absorbed(nxt[0]))
                    nets.append(nxt[0] - self.initial_balance)
                    continue
                nets.append(0.0)
                if nxt not in index:
                    index[nxt] = len(self.states)
                    self.states.append(nxt)
                    queue.append(nxt)
                    if len(self.states) > MAX_STATES:
                        raise MemoryError(f"more than {MAX_STATES:,} states: too large for the exact solver")
                targets.append(index[nxt])
            self.win_to.append(targets[0])
            self.lose_to.append(targets[1])
            self.win_net.append(nets[0])
            self.lose_net.append(nets[1])
            if len(self.win_to) % 4096 == 0:
                bar.update(4096)


def _ordered_system(chain):
    """The chain's states sorted by balance: the moves of each state as arrays
    in that order, the one-spin success chance and the one-spin expectation
    of the net result of the moves that end the run."""
    order = sorted(range(len(chain.states)), key=lambda i: chain.states[i])
    position = np.empty(len(order), dtype=np.int64)
    position[np.array(order, dtype=np.int64)] = np.arange(len(order))

    def remap(targets):
        targets = np.array(targets, dtype=np.int64)[order]
        live = targets >= 0
        mapped = np.where(live, position[np.where(live, targets, 0)], targets)
        return mapped

    win_to, lose_to = remap(chain.win_to), remap(chain.lose_to)
    success = WIN * (win_to == SUCCESS) + LOSE * (lose_to == SUCCESS)
    net = WIN * np.array(chain.win_net)[order] + LOSE * np.array(chain.lose_net)[order]
    return order, win_to, lose_to, success, net


def _solve_direct(win_to, lose_to, right_sides, progress, label):
    """Solves (I - Q) X = B directly; B has one column per right-hand side.

    With the states sorted by balance, every move stays within `width` places
    of its state, so cutting the states into blocks of `width` makes I - Q
    block tridiagonal. Block Gaussian elimination then needs one dense solve
    per block (LAPACK, partial pivoting). None when the blocks would not fit
    in the memory budget."""
    n = len(win_to)
    rows = np.arange(n)
    entries = [(rows[win_to >= 0], win_to[win_to >= 0], WIN), (rows[lose_to >= 0], lose_to[lose_to >= 0], LOSE)]
    width = max([64] + [int(np.abs(r - c).max()) for r, c, _ in entries if len(r)])
    width = min(width, n)
    if n * width * 8 * 2 > BLOCK_BUDGET_BYTES:
        return None
    starts = list(range(0, n, width))
    # Dense rows of the matrix by block: block i holds columns of blocks
    # i - 1, i and i + 1 (a window of 3 * width columns starting at
    # starts[i] - width).
    matrix_rows = np.concatenate([rows] + [r for r, _, _ in entries])
    matrix_columns = np.concatenate([rows] + [c for _, c, _ in entries])
    matrix_values = np.concatenate([np.ones(n)] + [np.full(len(r), -p) for r, _, p in entries])

    order = np.argsort(matrix_rows, kind="stable")
    matrix_rows, matrix_columns, matrix_values = matrix_rows[order], matrix_columns[order], matrix_values[order]

    def block_window(start, stop):
        low, high = np.searchsorted(matrix_rows, [start, stop])
        window = np.zeros((stop - start, 3 * width))
        np.add.at(window, (matrix_rows[low:high] - start, matrix_columns[low:high] - (start - width)),
                  matrix_values[low:high])
        return window

    eliminated = []  # per block: (S^-1 U, S^-1 y), S the block's Schur complement
    previous = None
    count = len(starts)
    with progress.bar(f"{label}: solving", total=count, unit=" blocks") as bar:
        for i in range(count):
            start, stop = starts[i], min(starts[i] + width, n)
            window = block_window(start, stop)
            diagonal = window[:, width: width + (stop - start)]
            right = right_sides[start:stop].astype(float)
            if previous is not None:
                sub = window[:, :width]  # columns of block i - 1
                inverse_upper, inverse_right = previous
                diagonal = diagonal - sub @ inverse_upper
                right = right - sub @ inverse_right
            next_size = min(width, n - stop)
            upper = window[:, 2 * width: 2 * width + next_size]
            solved = np.linalg.solve(diagonal, np.hstack([upper, right]))
            previous = (solved[:, :next_size], solved[:, next_size:])
            eliminated.append(previous)
            bar.update(1)
    solution = np.zeros((n, right_sides.shape[1]))
    following = None
    for i in range(count - 1, -1, -1):
        start, stop = starts[i], min(starts[i] + width, n)
        inverse_upper, inverse_right = eliminated[i]
        solution[start:stop] = inverse_right if following is None else inverse_right - inverse_upper @ following
        following = solution[start:stop]
    return solution


def _one_spin(win_to, lose_to, values, failure, success):
    """Q x plus what the moves that end the run bring, for every state."""
    padded = np.concatenate([values, [failure, success]])  # index -2 failure, -1 success
    return WIN * padded[win_to] + LOSE * padded[lose_to]


def _solve_iteratively(win_to, lose_to, net, largest_net, progress, label, tolerance=1e-12,
                       max_iterations=10_000_000):
    """Value iteration; returns the probabilities, the expected spins and the
    expected net results, each with a bound of its error.

    Absorbing at success counts 1, at failure 0; from 0 the iterates rise and
    from 1 they fall, each monotonically, to the absorption probability. Their
    gap after n spins is the largest chance of a run still going after n
    spins, which bounds the part of the expected spins and of the expected
    net result that n spins have not yet counted; `largest_net` is the
    largest size of the net result of a move that ends a run."""
    low = np.zeros(len(net))
    high = np.ones(len(net))
    spins = np.zeros(len(net))
    net_sum = np.zeros(len(net))
    gap = 1.0
    shown = 0
    with progress.bar(f"{label}: iterating", total=round(-math.log10(tolerance)), unit=" digits") as bar:
        for _ in range(max_iterations):
            low = _one_spin(win_to, lose_to, low, 0.0, 1.0)
            high = _one_spin(win_to, lose_to, high, 0.0, 1.0)
            spins = 1.0 + _one_spin(win_to, lose_to, spins, 0.0, 0.0)
            net_sum = net + _one_spin(win_to, lose_to, net_sum, 0.0, 0.0)
            gap = float((high - low).max())
            digits = min(bar.total, int(-math.log10(gap))) if gap > 0 else bar.total
            if digits > shown:
                bar.update(digits - shown)
                shown = digits
            if gap <= tolerance:
                break
    spins_error = gap * float(spins.max()) / (1 - gap) if gap < 1 else math.inf
    return (low + high) / 2, gap / 2, spins, spins_error, net_sum, gap * largest_net


def exact_success(base_unit, initial_balance, goal, max_loss, progress=_quiet):
    """The exact figures of a simulated run on a fair single-zero wheel, as a
    dict: the probability that it reaches its goal, the expected net result
    (final balance minus starting balance), the expected number of spins,
    the live states, bounds of the numerical errors, and the method used."""
    chain = Chain(base_unit, initial_balance, goal, max_loss)
    label = f"base unit {base_unit}"
    absorbed = chain.build(progress)
    if absorbed is not None:
        return {"probability": 1.0 if absorbed == SUCCESS else 0.0, "expected_net": 0.0, "expected_spins": 0.0,
                "states": 0, "error": 0.0, "net_error": 0.0, "spins_error": 0.0, "method": "no spin"}
    order, win_to, lose_to, success, net = _ordered_system(chain)
    start = order.index(0)
    # One solve for three right-hand sides. The expected spins
    # t = (I - Q)^-1 1 have as their largest entry the norm of (I - Q)^-1,
    # which turns each residual into a bound of its error.
    solution = _solve_direct(win_to, lose_to, np.column_stack([success, np.ones(len(success)), net]), progress,
                             label)
    if solution is not None:
        probabilities, spins, nets = solution[:, 0], solution[:, 1], solution[:, 2]
        norm = float(spins.max())

        def error(values, failure, success_value, right):
            residual = values - (right + _one_spin(win_to, lose_to, values, failure, success_value))
            return float(np.abs(residual).max()) * norm + 1e-15

        result = {"probability": float(probabilities[start]), "expected_net": float(nets[start]),
                  "expected_spins": float(spins[start]), "states": len(chain.states),
                  "error": error(probabilities, 0.0, 1.0, 0.0),
                  "net_error": error(nets, 0.0, 0.0, net),
                  "spins_error": error(spins, 0.0, 0.0, 1.0), "method": "direct"}
    else:
        largest_net = max(map(abs, chain.win_net + chain.lose_net))
        probabilities, error, spins, spins_error, nets, net_error = _solve_iteratively(
            win_to, lose_to, net, largest_net, progress, label)
        result = {"probability": float(probabilities[start]), "expected_net": float(nets[start]),
                  "expected_spins": float(spins[start]), "states": len(chain.states), "error": error,
                  "net_error": net_error, "spins_error": spins_error, "method": "iteration"}
    result["probability"] = min(1.0, max(0.0, result["probability"]))
    return result


def wilson_interval(successes, runs, z=Z95):
    """The Wilson score interval of a proportion, as two fractions."""
    p = successes / runs
    centre = (p + z * z / (2 * runs)) / (1 + z * z / runs)
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / (1 + z * z / runs)
    return max(0.0, centre - half), min(1.0, centre + half)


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
        with progress.bar(f"base unit {base_unit}: the product's {REPETITIONS} simulated runs", total=total,
                          unit=" spins", scale=True) as bar:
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


def parse_arguments(argv):
    parser = run_options.OptionParser(
        prog="make analyse ARGS=...",
        description="The risk of the Vesmira strategy's simulated run for each base unit, on a fair single-zero "
                    "wheel: the exact success probability, expected net result (final minus starting balance) "
                    "and expected number of spins, beside the product's Monte Carlo percentage (10000 runs) "
                    "with its 95 % confidence interval.")
    run_options.add_amounts(parser)
    parser.add_argument("--base-units", type=run_options.base_unit, nargs="+", metavar="AMOUNT",
                        help="base units to analyse, whole cents, each at most the starting balance, the goal "
                             "and the loss limit (default: the simulated table's chips that fit the amounts)")
    parser.add_argument("--seed", type=run_options.whole_number,
                        help="seed of the simulated wheel: each base unit's Monte Carlo percentage is then "
                             "repeatable on its own, whatever else is listed")
    parser.add_argument("--exact-only", action="store_true", help="skip the product's Monte Carlo percentage")
    parser.add_argument("--json", action="store_true",
                        help="print a JSON list, one object per base unit, instead of the table")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="draw the success probability and the expected net result against the base unit "
                             "(any format matplotlib writes, by the file name's suffix)")
    arguments = parser.parse_args(argv)
    parser.check_settings()
    if arguments.base_units is None:
        import Rotamat
        chips = Rotamat.open_table("Simulated", "Table 1").chips_in("EUR")
        arguments.base_units = run_options.fitting_chips(chips, arguments.balance, arguments.goal,
                                                         arguments.max_loss)
        if not arguments.base_units:
            parser.error(run_options.no_fitting_chip(chips, arguments.balance, arguments.goal, arguments.max_loss))
    else:
        unfit = run_options.unfitting_base_units(arguments.base_units, arguments.balance, arguments.goal,
                                                 arguments.max_loss)
        if unfit:
            parser.error(f"argument --base-units: {unfit}")
    if arguments.plot is not None:
        problem = run_options.writable_file(arguments.plot, run_options.plot_format_written, "matplotlib")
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
            row = {"base_unit": unit, "exact_probability": exact["probability"],
                   "expected_net": exact["expected_net"], "expected_spins": exact["expected_spins"],
                   "states": exact["states"], "method": exact["method"], "error": exact["error"]}
            if not arguments.exact_only:
                if arguments.seed is not None:
                    import Percentages
                    Percentages.seed(row_seed(arguments.seed, unit))
                percentage, low, high = product_percentage(unit, arguments.balance, arguments.goal,
                                                           arguments.max_loss, progress, exact["expected_spins"])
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
    line = (f"{row['base_unit']!s:>{width}}  {100 * row['exact_probability']:8.2f}  {row['expected_net']:+12.2f}  "
            f"{row['expected_spins']:9.1f}  {row['states']:9,}")
    if "percentage" in row:
        p = row["exact_probability"]
        error = math.sqrt(p * (1 - p) / REPETITIONS)
        off = (abs(row["percentage"] / 100 - p) / error if error
               else (0.0 if row["percentage"] / 100 == p else math.inf))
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
    run_options.replace_atomically(path, lambda temporary: figure.savefig(
        temporary, dpi=110, format=os.path.splitext(path)[1].lstrip(".").lower()))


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
    top.plot(units, [100 * row["exact_probability"] for row in rows], "o-", color="tab:blue", markersize=9,
             markerfacecolor="none", markeredgewidth=1.5, zorder=2, label="exact (fair wheel)")
    with_mc = [row for row in rows if "percentage" in row]
    if with_mc:
        top.errorbar([row["base_unit"] for row in with_mc], [row["percentage"] for row in with_mc],
                     yerr=[[row["percentage"] - row["ci_low"] for row in with_mc],
                           [row["ci_high"] - row["percentage"] for row in with_mc]],
                     fmt="s", color="tab:orange", ecolor="tab:orange", capsize=4, markersize=4, zorder=3,
                     label=f"product, {REPETITIONS} runs (95 % interval)")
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
    figure.suptitle(f"Starting balance {arguments.balance}, goal +{arguments.goal}, "
                    f"loss limit {arguments.max_loss}")
    return figure


def main(argv=None):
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

    if arguments.json:
        show("[")
    else:
        show(f"Starting balance {arguments.balance}, goal +{arguments.goal}, loss limit {arguments.max_loss}; "
             f"fair single-zero wheel (each spin wins with probability 18/37).")
        show(table_header(arguments.exact_only, width))
    for row in analyse(arguments, progress):
        if arguments.json:
            # Comma first, so that each object is out as soon as its row is done.
            show(("  " if not rows else ", ") + json_row(row))
        else:
            show(table_line(row, width))
        rows.append(row)
    if arguments.json:
        show("]")
    if arguments.plot is not None:
        plot(rows, arguments.plot, arguments)
        if not arguments.json:
            print(f"Plot: {arguments.plot}")
    return 0


def run(argv=None):
    return run_options.run_interruptible(main, "analyse", argv)


if __name__ == "__main__":
    sys.exit(run())
