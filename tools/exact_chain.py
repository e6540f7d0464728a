"""The simulated run as a finite absorbing Markov chain, and its exact
figures on a fair single-zero wheel: the probability of reaching the goal,
the expected net result and the expected number of spins.

A run's state between two spins is (balance, step, the last two outcomes
since the progression last restarted):
- the stop tests read only the balance and the stake of the step;
- the reset rule, asked right after an outcome is appended, reads the step
  and at most the newest three outcomes since the restart, which are the two
  before the spin plus the new one; a restart empties the list.
Every spin wins with probability 18/37 (numbers 1 to 18) and loses with
19/37. Balances are computed with exactly the simulator's operations on the
same Python numbers (round(x, 2) where it rounds, not where it doesn't), so
each state's balance is the very value the simulator would hold. A won
balance is not rounded, so the same number of cents can be held as two
different floats (100.01, and 99.99 + 0.02 = 100.00999999999999); those are
two states, as they are two different balances to the simulator's stop
tests.

Two builders give the same chain, state for state:
- `Chain` follows the moves one state at a time on the Python numbers
  themselves; it serves any amounts the simulator accepts.
- `_vectorised_system` lists every balance a run can hold as float64 arrays
  (a rounded balance is a whole number of cents k, held as k / 100, which is
  what round(x, 2) gives; a won balance adds a rounded payout to one) and
  applies the same operations to whole arrays. IEEE float64 addition,
  subtraction, division and comparison give bit for bit what Python's float
  operations give; round(x, 2) is taken as rint(100 x) / 100 only where
  100 x lies within a quarter of a whole number, where that is provably
  Python's answer. It is used when every amount is an int or a float of
  moderate size (ints then stay exact in float64) and every rounding it met
  was such a clear one; otherwise `Chain` builds the chain.

Three figures solve (I - Q) x = r with the same matrix, Q holding the moves
between live states: the success probability (r: the one-spin chance of
reaching the goal), the expected number of spins (r: one spin per state) and
the expected net result (r: the one-spin expectation of the final balance
minus the starting balance, over the moves that end the run). With the
states sorted by balance, every move changes the balance by at most four
stakes, so the matrix is banded and very sparse (at most three entries a
row): SuperLU (scipy) factors it in that order with little fill, one piece
at a time (`solve_direct`), in time and memory proportional to the number of
states for a given base unit. Each
error is bounded by its residual times the norm of (I - Q)^-1, which is the
largest expected number of spins. Should the factorisation not fit in
memory, the chain is solved by iterating from both sides instead: x_n from 0
rises and y_n from 1 falls to the same limit, and the exact value lies
between them; their gap also bounds what the spins and the net result still
lack.
"""
import ctypes
import ctypes.util
import math
import sys
from collections import deque
from contextlib import nullcontext

import numpy as np

from strategy_rules import STAKE_UNITS, simulator_settle

WIN = 18 / 37
LOSE = 19 / 37
SUCCESS, FAILURE = -1, -2  # absorbing targets of a move
# Larger chains are refused with a clear error instead of exhausting the
# memory: the build and the solve take about 200 bytes a state at their
# peak, and about 10 microseconds of CPU.
MAX_STATES = 10_000_000
# The direct solve is used up to this many states; above it (or when the
# factorisation runs out of memory) the two-sided iteration is used.
DIRECT_MAX_STATES = MAX_STATES
# Amounts up to this size are exact in float64 with room to spare, as cents
# (below 2**53 / 100) and as the sums and differences the simulator forms.
_VECTORISED_LIMIT = 2.0 ** 40
# States per piece of the direct solve: large enough that the work per
# piece outweighs its fixed costs, small enough that one piece's factors
# take little memory.
CHUNK_STATES = 8192


def _load_malloc_trim():
    if not sys.platform.startswith("linux"):
        return None
    try:
        return ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").malloc_trim
    except (OSError, AttributeError):  # not glibc
        return None


_malloc_trim = _load_malloc_trim()


def _release_free_memory():
    """Hands the memory that freed arrays leave in glibc's heap back to the
    system. The build and each piece of the solve free megabytes of
    temporaries between smaller allocations that stay; without this the
    heap keeps the holes, and the process grows by about a piece's
    temporaries for every piece."""
    if _malloc_trim is not None:
        _malloc_trim(0)


class _Silent:
    """The default progress: no bars."""

    def bar(self, *arguments, **options):
        return nullcontext(_NoBar())


class _NoBar:
    def update(self, count=1):
        pass


SILENT = _Silent()


def _progression():
    """The progression's states (step, last two outcomes since the restart)
    that a run can reach, sorted as the chain sorts them, with the index of
    the state after a won and after a lost spin."""
    start = (1, ())
    seen = {start}
    queue = deque([start])
    moves = {}
    while queue:
        step, window = queue.popleft()
        after = []
        for won in (True, False):
            next_step, results_wl = simulator_settle(step, list(window), won)
            following = (next_step, tuple(results_wl[-2:]))
            after.append(following)
            if following not in seen:
                seen.add(following)
                queue.append(following)
        moves[(step, window)] = after
    states = sorted(seen)
    index = {state: i for i, state in enumerate(states)}
    after_win = np.array([index[moves[state][0]] for state in states], dtype=np.int64)
    after_loss = np.array([index[moves[state][1]] for state in states], dtype=np.int64)
    steps = np.array([step for step, _ in states], dtype=np.int64)
    return states, index[start], steps, after_win, after_loss


PROGRESSION, PROGRESSION_START, PROGRESSION_STEP, AFTER_WIN, AFTER_LOSS = _progression()


class Amounts:
    """The run's amounts as the simulator uses them: rounded, with the
    stake and payout of each step and the bounds of its stop tests."""

    def __init__(self, base_unit, initial_balance, goal, max_loss):
        if round(4 * base_unit, 2) == 0 or base_unit < 0:
            raise ValueError(f"base unit {base_unit!r} makes no positive stake")
        self.base_unit = base_unit
        self.initial_balance = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        self.stakes = [None] + [round(units * base_unit, 2) for units in STAKE_UNITS]
        self.payouts = [None] + [round(2 * units * base_unit, 2) for units in STAKE_UNITS]
        self.goal_balance = self.initial_balance + self.goal
        # The lowest balance that still bets at each step; the simulator
        # computes it in this order, unrounded.
        self.lowest_betting = [None] + [(self.initial_balance - self.max_loss) + stake for stake in self.stakes[1:]]

    def bets(self, balance, step):
        """The simulator's stop tests for the next spin."""
        return balance >= self.lowest_betting[step] and balance < self.goal_balance

    def absorbed(self, balance):
        return SUCCESS if balance >= self.goal_balance else FAILURE


class Chain(Amounts):
    """The live states of one configuration and where each spin takes them,
    followed one state at a time on the Python numbers themselves."""

    def __init__(self, base_unit, initial_balance, goal, max_loss):
        super().__init__(base_unit, initial_balance, goal, max_loss)
        self.states = []  # (balance, step, last two outcomes)
        self.win_to = []  # index of the next state, or SUCCESS / FAILURE
        self.lose_to = []
        # Final balance minus the starting balance where the move ends the
        # run, else 0.
        self.win_net = []
        self.lose_net = []

    def start(self):
        balance = self.initial_balance
        return (balance, 1, ()) if self.bets(balance, 1) else self.absorbed(balance)

    def moves(self, state):
        """The states after a won and after a lost spin."""
        balance, step, last_two = state
        staked = round(balance - self.stakes[step], 2)
        won_step, won_results = simulator_settle(step, list(last_two), True)
        lost_step, lost_results = simulator_settle(step, list(last_two), False)
        return ((staked + self.payouts[step], won_step, tuple(won_results[-2:])),
                (staked, lost_step, tuple(lost_results[-2:])))

    def build(self, progress=SILENT):
        """Explores the chain from its start; returns SUCCESS or FAILURE
        when the run ends before its first spin, else None."""
        first = self.start()
        if not isinstance(first, tuple):
            return first
        index = {first: 0}
        self.states = [first]
        queue = deque([first])
        with progress.bar(f"base unit {self.base_unit}: building the chain", unit=" states", scale=True) as bar:
            while queue:
                targets = []
                nets = []
                for following in self.moves(queue.popleft()):
                    if not self.bets(following[0], following[1]):
                        targets.append(self.absorbed(following[0]))
                        nets.append(following[0] - self.initial_balance)
                        continue
                    nets.append(0.0)
                    if following not in index:
                        index[following] = len(self.states)
                        self.states.append(following)
                        queue.append(following)
                        if len(self.states) > MAX_STATES:
                            raise ChainTooLarge(_too_large(f"more than {MAX_STATES:,}"))
                    targets.append(index[following])
                self.win_to.append(targets[0])
                self.lose_to.append(targets[1])
                self.win_net.append(nets[0])
                self.lose_net.append(nets[1])
                if len(self.win_to) % 4096 == 0:
                    bar.update(4096)
        return None


class ChainTooLarge(ValueError):
    """A configuration with more states than the exact solver takes."""


def _too_large(count):
    return (f"{count} states: too large for the exact solver (at most {MAX_STATES:,}); "
            f"try a larger base unit or a smaller goal and loss limit")


class System:
    """The chain's live states sorted by (balance, step, last two outcomes),
    as arrays: each state's balance and progression state (an index into
    PROGRESSION), the index of the state after a won and after a lost spin
    (or SUCCESS / FAILURE), and the net result of the moves that end the
    run (else 0)."""

    def __init__(self, balances, progression, win_to, lose_to, win_net, lose_net, start):
        self.balances = balances
        self.progression = progression
        self.win_to = win_to
        self.lose_to = lose_to
        self.win_net = win_net
        self.lose_net = lose_net
        self.start = start

    def __len__(self):
        return len(self.win_to)

    def states(self):
        """The states as (balance, step, last two outcomes) tuples."""
        return [(balance, *PROGRESSION[i]) for balance, i in zip(self.balances.tolist(), self.progression.tolist())]

    def success(self):
        """The one-spin chance of reaching the goal, for every state."""
        return WIN * (self.win_to == SUCCESS) + LOSE * (self.lose_to == SUCCESS)

    def net(self):
        """The one-spin expectation of the net result of the moves that end
        the run, for every state."""
        return WIN * self.win_net + LOSE * self.lose_net


def ordered_system(chain):
    """The System of a chain built by `Chain`."""
    progression_index = {state: i for i, state in enumerate(PROGRESSION)}
    order = sorted(range(len(chain.states)), key=lambda i: chain.states[i])
    position = np.empty(len(order), dtype=np.int64)
    position[np.array(order, dtype=np.int64)] = np.arange(len(order))

    def remap(targets):
        targets = np.array(targets, dtype=np.int64)[order]
        live = targets >= 0
        return np.where(live, position[np.where(live, targets, 0)], targets)

    return System(np.array([chain.states[i][0] for i in order], dtype=float),
                  np.array([progression_index[chain.states[i][1:]] for i in order], dtype=np.int64),
                  remap(chain.win_to), remap(chain.lose_to),
                  np.array(chain.win_net, dtype=float)[order], np.array(chain.lose_net, dtype=float)[order],
                  int(position[0]))


class _NotVectorisable(Exception):
    """The vectorised build cannot promise the simulator's exact values."""


def _rounded_to_cents(values):
    """round(x, 2) of each float64 value, as whole cents (float64), where
    100 x lies within a quarter of a whole number: the exact 100 x then lies
    within a quarter plus half an ulp of it, so neither rounding mode nor a
    half-way case can make Python's round give anything else."""
    hundredfold = values * 100.0
    cents = np.rint(hundredfold)
    if len(values) and not float(np.abs(hundredfold - cents).max()) <= 0.25:
        raise _NotVectorisable
    return cents


def _vectorisable(amounts):
    """Whether every amount is an int or a float small enough to stay exact
    in float64, as cents and in the sums the simulator forms."""
    values = [amounts.initial_balance, amounts.goal, amounts.max_loss, amounts.goal_balance,
              *amounts.stakes[1:], *amounts.payouts[1:], *amounts.lowest_betting[1:]]
    return all(type(v) in (int, float) and math.isfinite(v) and abs(v) < _VECTORISED_LIMIT for v in values)


def _candidates(amounts):
    """Where a run's balances can lie, as whole numbers of cents (the
    lowest, the spacing between them, how many), the progression states a
    lost spin leads to, the (payout, progression state) pairs a won one
    leads to, and how many states those allow at most.

    Every balance after a spin is round(b - stake, 2), a whole number k of
    cents held as k / 100, plus the payout after a win. From a live state,
    b - stake lies between the loss floor and the goal balance, and k
    differs from the starting balance's cents by sums of stakes and
    payouts, so by multiples of their greatest common divisor."""
    spacing = math.gcd(*(round(float(v) * 100) for v in (*amounts.stakes[1:], *amounts.payouts[1:])))
    offset = round(float(amounts.initial_balance) * 100) % spacing if spacing else 0
    spacing = max(spacing, 1)
    low_cents = math.floor(float(amounts.initial_balance - amounts.max_loss) * 100) - 2 * spacing
    low_cents += (offset - low_cents) % spacing
    high_cents = math.ceil(float(amounts.goal_balance) * 100) + 2 * spacing
    levels = (high_cents - low_cents) // spacing + 1
    lost_to = np.unique(AFTER_LOSS)
    won_pairs = sorted({(float(amounts.payouts[PROGRESSION_STEP[p]]), int(AFTER_WIN[p]))
                        for p in range(len(PROGRESSION))})
    return low_cents, spacing, levels, lost_to, won_pairs, levels * (len(lost_to) + len(won_pairs))


def _far_too_large(possible):
    """The refusal when the balances alone allow far more states than the
    limit, before any array is built; a chain just over the limit is
    refused once its states are counted."""
    return _too_large(f"up to {possible:,}") if possible > 2 * MAX_STATES else None


def size_error(base_unit, initial_balance, goal, max_loss):
    """The build's first refusal, or None: cheap enough to ask before any
    work."""
    amounts = Amounts(base_unit, initial_balance, goal, max_loss)
    return _far_too_large(_candidates(amounts)[-1]) if _vectorisable(amounts) else None


def _vectorised_system(amounts, progress_bar):
    """The System of the chain, built over whole arrays of balances; None
    when the amounts are not all ints and floats of moderate size, or a
    rounding was not a clear one."""
    if not _vectorisable(amounts):
        return None
    try:
        return _build_vectorised(amounts, progress_bar)
    except _NotVectorisable:
        return None


def _build_vectorised(amounts, bar):
    stake = np.array([0.0] + [float(s) for s in amounts.stakes[1:]])
    payout = np.array([0.0] + [float(p) for p in amounts.payouts[1:]])
    lowest = np.array([math.inf] + [float(v) for v in amounts.lowest_betting[1:]])
    goal_balance = float(amounts.goal_balance)
    initial = float(amounts.initial_balance)

    def live(balances, progression):
        return (lowest[PROGRESSION_STEP[progression]] <= balances) & (balances < goal_balance)

    low_cents, spacing, levels, lost_to, won_pairs, possible = _candidates(amounts)
    refusal = _far_too_large(possible)
    if refusal:
        raise ChainTooLarge(refusal)
    rounded = (low_cents + spacing * np.arange(levels, dtype=np.float64)) / 100.0
    candidates_balance = [np.array([initial])]
    candidates_progression = [np.array([PROGRESSION_START])]
    for following in lost_to:
        candidates_balance.append(rounded)
        candidates_progression.append(np.full(levels, following))
    for paid, following in won_pairs:
        candidates_balance.append(rounded + paid)
        candidates_progression.append(np.full(levels, following))
    balances = np.concatenate(candidates_balance)
    progression = np.concatenate(candidates_progression)
    del candidates_balance, candidates_progression, rounded
    keep = live(balances, progression)
    balances, progression = balances[keep], progression[keep]
    if not keep[0]:
        return amounts.absorbed(amounts.initial_balance)
    order = np.lexsort((progression, balances))
    balances, progression = balances[order], progression[order]
    distinct = np.ones(len(balances), dtype=bool)
    distinct[1:] = (balances[1:] != balances[:-1]) | (progression[1:] != progression[:-1])
    balances, progression = balances[distinct], progression[distinct]
    del order, distinct, keep
    bar.update(1)

    # A state's key: the rank of its balance among the distinct balances,
    # then its progression state; sorted like the states themselves.
    new_balance = np.ones(len(balances), dtype=bool)
    new_balance[1:] = balances[1:] != balances[:-1]
    distinct_balances = balances[new_balance]
    width = len(PROGRESSION)
    keys = (np.cumsum(new_balance) - 1) * width + progression
    del new_balance

    def index_of(target_balances, target_progression):
        rank = np.searchsorted(distinct_balances, target_balances)
        found = rank < len(distinct_balances)
        found[found] = distinct_balances[rank[found]] == target_balances[found]
        position = np.searchsorted(keys, rank * width + target_progression)
        found &= position < len(keys)
        found[found] = keys[position[found]] == (rank * width + target_progression)[found]
        return position, found

    step = PROGRESSION_STEP[progression]
    staked = _rounded_to_cents(balances - stake[step]) / 100.0
    moves = []
    for target_balances, target_progression in ((staked + payout[step], AFTER_WIN[progression]),
                                                (staked, AFTER_LOSS[progression])):
        going_on = live(target_balances, target_progression)
        position, found = index_of(target_balances, target_progression)
        if not np.array_equal(found, going_on):
            raise _NotVectorisable  # a target outside the listed balances
        targets = np.where(going_on, position,
                           np.where(target_balances >= goal_balance, SUCCESS, FAILURE)).astype(np.int64)
        net = np.where(going_on, 0.0, target_balances - initial)
        moves.append((targets, net))
    del staked, step
    bar.update(1)

    # Only the states reachable from the start belong to the chain.
    start = int(np.searchsorted(keys, np.searchsorted(distinct_balances, initial) * width + PROGRESSION_START))
    reachable = _reachable(start, moves[0][0], moves[1][0])
    if reachable.sum() > MAX_STATES:
        raise ChainTooLarge(_too_large(f"{int(reachable.sum()):,}"))
    renumbered = np.cumsum(reachable) - 1

    def kept(targets):
        targets = targets[reachable]
        return np.where(targets >= 0, renumbered[np.maximum(targets, 0)], targets)

    system = System(balances[reachable], progression[reachable], kept(moves[0][0]), kept(moves[1][0]),
                    moves[0][1][reachable], moves[1][1][reachable], int(renumbered[start]))
    bar.update(1)
    return system


def _reachable(start, win_to, lose_to):
    """Which states a run from `start` can reach."""
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import breadth_first_order
    count = len(win_to)
    rows = np.concatenate([np.flatnonzero(win_to >= 0), np.flatnonzero(lose_to >= 0)])
    columns = np.concatenate([win_to[win_to >= 0], lose_to[lose_to >= 0]])
    graph = csr_matrix((np.ones(len(rows), dtype=np.int8), (rows, columns)), shape=(count, count))
    reachable = np.zeros(count, dtype=bool)
    reachable[breadth_first_order(graph, start, directed=True, return_predecessors=False)] = True
    return reachable


def build_system(base_unit, initial_balance, goal, max_loss, progress=SILENT):
    """The chain's System, or SUCCESS / FAILURE when the run ends before its
    first spin. Vectorised when that gives the simulator's exact values,
    else state by state."""
    amounts = Amounts(base_unit, initial_balance, goal, max_loss)
    if not amounts.bets(amounts.initial_balance, 1):
        return amounts.absorbed(amounts.initial_balance)
    with progress.bar(f"base unit {base_unit}: building the chain", total=3, unit=" stages") as bar:
        system = _vectorised_system(amounts, bar)
    _release_free_memory()
    if system is not None:
        return system
    chain = Chain(base_unit, initial_balance, goal, max_loss)
    chain.build(progress)
    return ordered_system(chain)


def _matrix(system):
    """I - Q in compressed rows: each row holds its diagonal and the states
    that a won and a lost spin lead to, if the run goes on (never the state
    itself, and never one state for both, as the two outcomes leave
    different outcome lists)."""
    from scipy.sparse import csr_matrix
    count = len(system)
    columns = np.empty((count, 3), dtype=np.int32)
    columns[:, 0] = np.arange(count, dtype=np.int32)
    columns[:, 1] = system.win_to
    columns[:, 2] = system.lose_to
    values = np.empty((count, 3))
    values[:, 0] = 1.0
    values[:, 1] = -WIN
    values[:, 2] = -LOSE
    present = columns >= 0
    row_starts = np.zeros(count + 1, dtype=np.int32)
    np.cumsum(present.sum(axis=1), out=row_starts[1:])
    matrix = csr_matrix((values[present], columns[present], row_starts), shape=(count, count))
    matrix.sort_indices()
    return matrix


def _band(system):
    """The largest distance between a state and the target of one of its
    moves, in the states' order."""
    rows = np.arange(len(system))
    return max([1] + [int(np.abs(targets[targets >= 0] - rows[targets >= 0]).max())
                      for targets in (system.win_to, system.lose_to) if (targets >= 0).any()])


def _factor(matrix, low, high, correction):
    """The sparse LU factors of the diagonal block of rows and columns
    low..high, less a dense correction on its first rows and columns. The
    states' own order (by balance) keeps the fill small, so no reordering is
    asked for, and no pivoting either: every such block is a nonsingular
    M-matrix with a dominant diagonal, whose elimination without pivoting is
    stable (the residual is checked all the same)."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.linalg import splu
    block = matrix[low:high, low:high]
    if correction is not None:
        rows, columns = np.indices(correction.shape)
        block = block - coo_matrix((correction.ravel(), (rows.ravel(), columns.ravel())),
                                   shape=block.shape).tocsr()
    return splu(block.tocsc(), permc_spec="NATURAL", diag_pivot_thresh=0.0)


def _inverse_corner_times(factors, size, right):
    """(S^-1)[-size:, -size:] @ right, for the block S that `factors`
    factor. Without row or column exchanges S = L U, and that corner of S^-1
    is the inverse of L[-size:, -size:] U[-size:, -size:] (the Schur
    complement of the rest of S), so only the factors' last rows are
    needed."""
    count = factors.shape[0]
    identity = np.arange(count)
    if np.array_equal(factors.perm_r, identity) and np.array_equal(factors.perm_c, identity):
        corner = (factors.L[-size:, -size:] @ factors.U[-size:, -size:]).toarray()
        return np.linalg.solve(corner, right)
    unit = np.zeros((count, size))
    unit[-size:] = np.eye(size)
    return factors.solve(unit)[-size:] @ right


def solve_direct(system, right_sides, progress=SILENT, label="solving"):
    """Solves (I - Q) X = B; B has one column per right-hand side.

    In the states' order every move reaches at most `band` places away, so
    cut into consecutive pieces of at least that many states I - Q is block
    tridiagonal, and the coupling between two neighbouring pieces touches
    only the last `band` states of the one and the first `band` of the
    other. Block elimination then carries from each piece to the next only
    a dense band x band correction (and the right-hand sides' part of it),
    and each piece is factored sparsely (SuperLU) on its own: the memory
    stays that of one piece, and the time grows in proportion to the
    states. The way back factors each piece again rather than keeping all
    factors."""
    from threadpoolctl import threadpool_limits
    matrix = _matrix(system)
    count = len(system)
    band = _band(system)
    size = max(CHUNK_STATES, 4 * band)
    bounds = list(range(0, count, size)) + [count]
    pieces = list(zip(bounds[:-1], bounds[1:]))

    def coupling(i):
        """The blocks coupling piece i with piece i + 1: the rows of the
        next piece's first states on this piece's last ones, and back."""
        low, high = pieces[i]
        next_low, next_high = pieces[i + 1]
        last, first = min(band, high - low), min(band, next_high - next_low)
        return (last, first, matrix[next_low:next_low + first, high - last:high].toarray(),
                matrix[high - last:high, next_low:next_low + first].toarray())

    reduced = np.array(right_sides, dtype=float)
    solution = np.empty_like(reduced)
    corrections = [None] * len(pieces)
    # The factorisation's dense kernels are tiny: more BLAS threads than
    # one only fight over the cores with whatever else runs.
    with (threadpool_limits(limits=1, user_api="blas"),
          progress.bar(label, total=2 * len(pieces), unit=" pieces") as bar):
        for i, (low, high) in enumerate(pieces):
            factors = _factor(matrix, low, high, corrections[i])
            if i + 1 < len(pieces):
                last, first, down, up = coupling(i)
                next_low = pieces[i + 1][0]
                corrections[i + 1] = down @ _inverse_corner_times(factors, last, up)
                reduced[next_low:next_low + first] -= down @ factors.solve(reduced[low:high])[-last:]
            _release_free_memory()
            bar.update(1)
        for i in range(len(pieces) - 1, -1, -1):
            low, high = pieces[i]
            right = reduced[low:high]
            if i + 1 < len(pieces):
                last, first, down, up = coupling(i)
                next_low = pieces[i + 1][0]
                right = right.copy()
                right[-last:] -= up @ solution[next_low:next_low + first]
                factors = _factor(matrix, low, high, corrections[i])
            solution[low:high] = factors.solve(right)
            _release_free_memory()
            bar.update(1)
    return solution


def one_spin(system, values, failure, success):
    """Q x plus what the moves that end the run bring, for every state."""
    padded = np.concatenate([values, [failure, success]])  # index -2 failure, -1 success
    return WIN * padded[system.win_to] + LOSE * padded[system.lose_to]


def solve_iteratively(system, progress, label, tolerance=1e-12, max_iterations=10_000_000):
    """Value iteration; returns the probabilities, the expected spins and the
    expected net results, each with a bound of its error.

    Absorbing at success counts 1, at failure 0; from 0 the iterates rise and
    from 1 they fall, each monotonically, to the absorption probability. Their
    gap after n spins is the largest chance of a run still going after n
    spins, which bounds the part of the expected spins and of the expected
    net result that n spins have not yet counted; the largest size of the
    net result of a move that ends a run scales the latter."""
    net = system.net()
    largest_net = float(max(np.abs(system.win_net).max(), np.abs(system.lose_net).max()))
    low = np.zeros(len(system))
    high = np.ones(len(system))
    spins = np.zeros(len(system))
    net_sum = np.zeros(len(system))
    gap = 1.0
    shown = 0
    total_digits = round(-math.log10(tolerance))
    with progress.bar(f"{label}: iterating", total=total_digits, unit=" digits") as bar:
        for _ in range(max_iterations):
            low = one_spin(system, low, 0.0, 1.0)
            high = one_spin(system, high, 0.0, 1.0)
            spins = 1.0 + one_spin(system, spins, 0.0, 0.0)
            net_sum = net + one_spin(system, net_sum, 0.0, 0.0)
            gap = float((high - low).max())
            digits = min(total_digits, int(-math.log10(gap))) if gap > 0 else total_digits
            if digits > shown:
                bar.update(digits - shown)
                shown = digits
            if gap <= tolerance:
                break
    spins_error = gap * float(spins.max()) / (1 - gap) if gap < 1 else math.inf
    return (low + high) / 2, gap / 2, spins, spins_error, net_sum, gap * largest_net


def exact_success(base_unit, initial_balance, goal, max_loss, progress=SILENT):
    """The exact figures of a simulated run on a fair single-zero wheel, as a
    dict: the probability that it reaches its goal, the expected net result
    (final balance minus starting balance), the expected number of spins,
    the live states, bounds of the numerical errors, and the method used."""
    system = build_system(base_unit, initial_balance, goal, max_loss, progress)
    if not isinstance(system, System):
        return {"probability": 1.0 if system == SUCCESS else 0.0, "expected_net": 0.0, "expected_spins": 0.0,
                "states": 0, "error": 0.0, "net_error": 0.0, "spins_error": 0.0, "method": "no spin"}
    label = f"base unit {base_unit}"
    start = system.start
    success, net = system.success(), system.net()
    solution = None
    if len(system) <= DIRECT_MAX_STATES:
        try:
            # One solve for three right-hand sides.
            solution = solve_direct(system, np.column_stack([success, np.ones(len(system)), net]), progress,
                                    f"{label}: solving")
        except MemoryError:
            solution = None
    if solution is not None:
        probabilities, spins, nets = solution[:, 0], solution[:, 1], solution[:, 2]
        # The expected spins t = (I - Q)^-1 1 have as their largest entry the
        # norm of (I - Q)^-1, which turns each residual into a bound of its
        # error.
        norm = float(spins.max())

        def error(values, failure, success_value, right):
            residual = values - (right + one_spin(system, values, failure, success_value))
            return float(np.abs(residual).max()) * norm + 1e-15

        result = {"probability": float(probabilities[start]), "expected_net": float(nets[start]),
                  "expected_spins": float(spins[start]), "states": len(system),
                  "error": error(probabilities, 0.0, 1.0, 0.0),
                  "net_error": error(nets, 0.0, 0.0, net),
                  "spins_error": error(spins, 0.0, 0.0, 1.0), "method": "direct"}
    else:
        probabilities, error, spins, spins_error, nets, net_error = solve_iteratively(system, progress, label)
        result = {"probability": float(probabilities[start]), "expected_net": float(nets[start]),
                  "expected_spins": float(spins[start]), "states": len(system), "error": error,
                  "net_error": net_error, "spins_error": spins_error, "method": "iteration"}
    result["probability"] = min(1.0, max(0.0, result["probability"]))
    return result
