"""Success of a simulated run: the product's Monte Carlo percentage beside the
exact probability for a fair single-zero wheel.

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

The absorption probability solves (I - Q) x = r, where Q holds the moves
between live states and r the one-spin chance of reaching the goal. With
states ordered by balance, I - Q is a banded M-matrix (every move changes the
balance by at most four stakes), so Gaussian elimination without pivoting is
stable and runs in time proportional to states x band^2. A chain too wide for
that is solved by iterating from both sides instead: x_n from 0 rises and
y_n from 1 falls to the same limit, and the exact value lies between them.
"""
import argparse
import math
import os
import sys
import threading
import time
from collections import deque

import numpy as np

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
    """A one-line progress bar on the terminal (silent when stderr is not one)."""

    def __init__(self, stream=None, enabled=None):
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self.last = 0.0

    def show(self, label, done=None, total=None, force=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.1:
            return
        self.last = now
        if total:
            filled = int(30 * done / total)
            bar = f"[{'#' * filled}{'-' * (30 - filled)}] {100 * done / total:5.1f}% "
        elif done is not None:
            bar = f"[{done:,}] "
        else:
            bar = ""
        self.stream.write(f"\r\033[K{bar}{label}")
        self.stream.flush()

    def clear(self):
        if self.enabled:
            self.stream.write("\r\033[K")
            self.stream.flush()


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
        while queue:
            state = queue.popleft()
            targets = []
            for nxt in self.moves(state):
                if not self._bets(nxt[0], nxt[1]):
                    targets.append(self._absorbed(nxt[0]))
                    continue
                if nxt not in index:
                    index[nxt] = len(self.states)
                    self.states.append(nxt)
                    queue.append(nxt)
                    if len(self.states) > MAX_STATES:
                        raise MemoryError(f"more than {MAX_STATES:,} states: too large for the exact solver")
                targets.append(index[nxt])
            self.win_to.append(targets[0])
            self.lose_to.append(targets[1])
            if len(self.win_to) % 2048 == 0:
                progress.show(f"building the chain for base unit {self.base_unit}", len(self.states))
        return None


def _ordered_system(chain):
    """The chain's states sorted by balance: the moves of each state as arrays
    in that order, and the one-spin success chance."""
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
    return order, win_to, lose_to, success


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
        progress.show(f"{label}: eliminating", i + 1, count + count // 4 + 1)
    solution = np.zeros((n, right_sides.shape[1]))
    following = None
    for i in range(count - 1, -1, -1):
        start, stop = starts[i], min(starts[i] + width, n)
        inverse_upper, inverse_right = eliminated[i]
        solution[start:stop] = inverse_right if following is None else inverse_right - inverse_upper @ following
        following = solution[start:stop]
    return solution


def _solve_iteratively(win_to, lose_to, success, progress, label, tolerance=1e-12, max_iterations=10_000_000):
    """Value iteration from both sides; returns the midpoint and the half-gap.

    Absorbing at success counts 1, at failure 0; from 0 the iterates rise and
    from 1 they fall, each monotonically, to the absorption probability."""
    def step(x):
        padded = np.concatenate([x, [0.0, 1.0]])  # index -2 failure, -1 success
        return WIN * padded[win_to] + LOSE * padded[lose_to]

    low = np.zeros(len(success))
    high = np.ones(len(success))
    for iteration in range(1, max_iterations + 1):
        low, high = step(low), step(high)
        gap = float((high - low).max())
        if iteration % 200 == 0:
            progress.show(f"{label}: iterating, gap {gap:.1e}")
        if gap <= tolerance:
            break
    return (low + high) / 2, gap / 2


def exact_success(base_unit, initial_balance, goal, max_loss, progress=_quiet):
    """The exact probability that a simulated run reaches its goal on a fair
    single-zero wheel, as a dict: probability, live states, expected spins,
    an upper bound of the numerical error, and the method used."""
    chain = Chain(base_unit, initial_balance, goal, max_loss)
    label = f"base unit {base_unit}"
    absorbed = chain.build(progress)
    if absorbed is not None:
        return {"probability": 1.0 if absorbed == SUCCESS else 0.0, "states": 0, "expected_spins": 0.0,
                "error": 0.0, "method": "no spin"}
    order, win_to, lose_to, success = _ordered_system(chain)
    start = order.index(0)
    # Second right-hand side: one spin per live state, giving the expected
    # number of spins t = (I - Q)^-1 1. Its largest entry is the norm of
    # (I - Q)^-1, which turns the residual into a bound of the error.
    solution = _solve_direct(win_to, lose_to, np.column_stack([success, np.ones(len(success))]), progress, label)
    if solution is not None:
        probabilities, spins = solution[:, 0], solution[:, 1]
        padded = np.concatenate([probabilities, [0.0, 1.0]])  # index -2 failure, -1 success
        residual = float(np.abs(probabilities - (WIN * padded[win_to] + LOSE * padded[lose_to])).max())
        result = {"probability": float(probabilities[start]), "states": len(chain.states),
                  "expected_spins": float(spins[start]), "error": residual * float(spins.max()) + 1e-15,
                  "method": "direct"}
    else:
        values, error = _solve_iteratively(win_to, lose_to, success, progress, label)
        result = {"probability": float(values[start]), "states": len(chain.states), "expected_spins": None,
                  "error": error, "method": "iteration"}
    progress.clear()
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

    With a progress bar and the expected run length, the wheel is wrapped in
    a counter (same draws, same source) and a thread shows the spins made
    against the expected total."""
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

        def show():
            while not finished.wait(0.2):
                progress.show(f"base unit {base_unit}: the product's 10000 simulated runs",
                              min(made[0], total), total, force=True)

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


def _number(text):
    try:
        return int(text)
    except ValueError:
        value = float(text)
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite number") from None
        return value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="make analyse ARGS=...",
        description="Success of the Vesmira strategy's simulated run: the product's Monte Carlo percentage "
                    "(10000 runs) with its 95 %% confidence interval, beside the exact probability for a fair "
                    "single-zero wheel.")
    parser.add_argument("--balance", type=_number, default=100, help="starting balance (default 100)")
    parser.add_argument("--goal", type=_number, default=10, help="profit to reach (default 10)")
    parser.add_argument("--max-loss", type=_number, default=50, help="loss limit (default 50)")
    parser.add_argument("--base-units", type=_number, nargs="+",
                        help="base units to analyse (default: the simulated table's chips that fit the amounts)")
    parser.add_argument("--seed", type=int, help="seed of the simulated wheel, for a repeatable Monte Carlo")
    parser.add_argument("--exact-only", action="store_true", help="skip the product's Monte Carlo percentage")
    arguments = parser.parse_args(argv)
    if arguments.base_units is None:
        import Rotamat
        arguments.base_units = [chip for chip in Rotamat.get_base_units("Simulated", "Table 1", "EUR")
                                if chip <= arguments.goal and chip <= arguments.balance and chip <= arguments.max_loss]
        if not arguments.base_units:
            parser.error("no chip of the simulated table fits these amounts; give --base-units")
    for unit in arguments.base_units:
        if not unit > 0 or round(4 * unit, 2) == 0:
            parser.error(f"base unit {unit} makes no stake of at least 0.01")
    if not arguments.exact_only and sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
        # The product's module imports pyautogui, which needs an X display.
        parser.error("the Vesmira module needs an X display: run through scripts/with_display.sh, "
                     "or give --exact-only")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    progress = Progress()
    print(f"Starting balance {arguments.balance}, goal {arguments.goal}, loss limit {arguments.max_loss}; "
          f"fair single-zero wheel (each spin wins with probability 18/37).")
    if arguments.seed is not None:
        import Percentages
        Percentages.seed(arguments.seed)
    header = f"{'base unit':>10}  {'exact %':>9}  {'states':>9}"
    if not arguments.exact_only:
        header += f"  {'product %':>9}  {'95 % interval':>15}  {'off by':>7}"
    print(header)
    for unit in arguments.base_units:
        exact = exact_success(unit, arguments.balance, arguments.goal, arguments.max_loss, progress)
        line = f"{unit!s:>10}  {100 * exact['probability']:9.4f}  {exact['states']:9,}"
        if not arguments.exact_only:
            percentage, low, high = product_percentage(unit, arguments.balance, arguments.goal, arguments.max_loss,
                                                       progress, exact["expected_spins"])
            progress.clear()
            p = exact["probability"]
            error = math.sqrt(p * (1 - p) / REPETITIONS)
            off = abs(percentage / 100 - p) / error if error else (0.0 if percentage / 100 == p else math.inf)
            line += f"  {percentage:9.2f}  {low:6.2f} .. {high:6.2f}  {off:5.1f} SE"
        print(line, flush=True)
        if exact["method"] == "iteration":
            print(f"{'':>10}  (exact value within {exact['bound']:.1e}, by iteration)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
