"""The simulated run as a finite absorbing Markov chain: its live states on
a fair single-zero wheel and where each spin takes them, listed before any
work is refused when it would be too large (chain_solver solves it).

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
"""

import ctypes
import ctypes.util
import math
import sys
from collections import deque
from collections.abc import Callable
from contextlib import AbstractContextManager, nullcontext
from typing import Any, Protocol

import numpy as np
import numpy.typing as npt

from tools.strategy_rules import STAKE_UNITS, simulator_settle

WIN = 18 / 37
LOSE = 19 / 37
SUCCESS, FAILURE = -1, -2  # absorbing targets of a move
# Larger chains are refused with a clear error instead of exhausting the
# memory: the build and the solve take about 200 bytes a state at their
# peak, and about 10 microseconds of CPU.
MAX_STATES = 10_000_000
# The state-by-state build keeps a Python tuple a state (about 400 bytes and
# 16 microseconds of CPU each), so it takes fewer.
STATE_BY_STATE_MAX_STATES = 2_000_000
# The widest band of states a move may reach across: the direct solve's
# pieces hold factors about four bands long and a band wide (about 1 GB at
# this width).
MAX_BAND = 4096
# The widest band a base unit of whole cents can give: its stakes and
# payouts are multiples of it, so a move skips at most a few balances. A
# wider band (a base unit with a fraction of a cent: its stakes rounded
# apart) costs about its width squared a state, so its chain is held to
# proportionally fewer states.
WHOLE_CENTS_BAND = 160
# Amounts up to this size are exact in float64 with room to spare, as cents
# (below 2**53 / 100) and as the sums and differences the simulator forms.
# It holds every amount the commands take (at most 10**12, the goal balance
# twice that).
_VECTORISED_LIMIT = 2.0**45


def _load_malloc_trim() -> Callable[[int], int] | None:
    if not sys.platform.startswith("linux"):
        return None
    try:
        trim: Callable[[int], int] = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").malloc_trim
        return trim
    except (OSError, AttributeError):  # not glibc
        return None


_malloc_trim = _load_malloc_trim()


def release_free_memory() -> None:
    """Hands the memory that freed arrays leave in glibc's heap back to the
    system. The build and each piece of the solve free megabytes of
    temporaries between smaller allocations that stay; without this the
    heap keeps the holes, and the process grows by about a piece's
    temporaries for every piece."""
    if _malloc_trim is not None:
        _malloc_trim(0)


class Bar(Protocol):
    """A progress bar: `update` counts that much more done."""

    def update(self, count: int = 1, /) -> object: ...


class Progress(Protocol):
    """Where the chain's build and solve show their progress: `bar` opens
    a bar (tools.analyse's Progress, a tqdm bar on the terminal)."""

    def bar(
        self, label: str, /, *, total: int | None = None, unit: str = ..., scale: bool = ...
    ) -> AbstractContextManager[Bar]: ...


class _Silent:
    """The default progress: no bars."""

    def bar(self, *arguments: object, **options: object) -> AbstractContextManager[Bar]:
        return nullcontext(_NoBar())


class _NoBar:
    def update(self, count: int = 1, /) -> None:
        pass


SILENT: Progress = _Silent()

# An amount as the commands hand it to the chain (an int or a float; the
# state-by-state build takes any number the simulator takes).
type Amount = float
# A state between two spins: (balance, step, the last two outcomes).
type State = tuple[Amount, int, tuple[str, ...]]
# Where a move leads: the index of a live state, or SUCCESS / FAILURE.
type Target = int
type Floats = npt.NDArray[np.float64]
type Indices = npt.NDArray[np.int64]


def _progression() -> tuple[list[tuple[int, tuple[str, ...]]], int, Indices, Indices, Indices]:
    """The progression's states (step, last two outcomes since the restart)
    that a run can reach, sorted as the chain sorts them, with the index of
    the state after a won and after a lost spin."""
    start: tuple[int, tuple[str, ...]] = (1, ())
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

    def __init__(self, base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> None:
        if round(4 * base_unit, 2) == 0 or base_unit < 0:
            raise ValueError(f"base unit {base_unit!r} makes no positive stake")
        self.base_unit = base_unit
        self.initial_balance = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        # Indexed by step (1 to 7; nothing at 0).
        self.stakes: list[Any] = [None] + [round(units * base_unit, 2) for units in STAKE_UNITS]
        self.payouts: list[Any] = [None] + [round(2 * units * base_unit, 2) for units in STAKE_UNITS]
        self.goal_balance = self.initial_balance + self.goal
        # The lowest balance that still bets at each step; the simulator
        # computes it in this order, unrounded.
        self.lowest_betting: list[Any] = [None] + [
            (self.initial_balance - self.max_loss) + stake for stake in self.stakes[1:]
        ]

    def bets(self, balance: Amount, step: int) -> bool:
        """The simulator's stop tests for the next spin."""
        return balance >= self.lowest_betting[step] and balance < self.goal_balance

    def absorbed(self, balance: Amount) -> Target:
        return SUCCESS if balance >= self.goal_balance else FAILURE


class Chain(Amounts):
    """The live states of one configuration and where each spin takes them,
    followed one state at a time on the Python numbers themselves."""

    def __init__(self, base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> None:
        super().__init__(base_unit, initial_balance, goal, max_loss)
        self.states: list[State] = []
        self.win_to: list[Target] = []
        self.lose_to: list[Target] = []
        # Final balance minus the starting balance where the move ends the
        # run, else 0.
        self.win_net: list[Amount] = []
        self.lose_net: list[Amount] = []

    def start(self) -> State | Target:
        balance = self.initial_balance
        return (balance, 1, ()) if self.bets(balance, 1) else self.absorbed(balance)

    def moves(self, state: State) -> tuple[State, State]:
        """The states after a won and after a lost spin."""
        balance, step, last_two = state
        staked = round(balance - self.stakes[step], 2)
        won_step, won_results = simulator_settle(step, list(last_two), True)
        lost_step, lost_results = simulator_settle(step, list(last_two), False)
        return (
            (staked + self.payouts[step], won_step, tuple(won_results[-2:])),
            (staked, lost_step, tuple(lost_results[-2:])),
        )

    def build(self, progress: Progress = SILENT) -> Target | None:
        """Explores the chain from its start; returns SUCCESS or FAILURE
        when the run ends before its first spin, else None."""
        first = self.start()
        if not isinstance(first, tuple):
            return first
        index: dict[State, int] = {first: 0}
        self.states = [first]
        queue = deque([first])
        with progress.bar(f"base unit {self.base_unit}: building the chain", unit=" states", scale=True) as bar:
            while queue:
                targets: list[Target] = []
                nets: list[Amount] = []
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
                        if len(self.states) > STATE_BY_STATE_MAX_STATES:
                            raise ChainTooLarge(
                                _too_large(
                                    f"more than {STATE_BY_STATE_MAX_STATES:,}",
                                    f"{STATE_BY_STATE_MAX_STATES:,} built state by state",
                                )
                            )
                    targets.append(index[following])
                self.win_to.append(targets[0])
                self.lose_to.append(targets[1])
                self.win_net.append(nets[0])
                self.lose_net.append(nets[1])
                if len(self.win_to) % 4096 == 0:
                    bar.update(4096)
        return None


class ChainTooLarge(ValueError):
    """A configuration with more states, or a wider band of them, than the
    exact solver takes."""


def _too_large(count: str, limit: str | None = None) -> str:
    limit = f"{MAX_STATES:,}" if limit is None else limit
    return (
        f"{count} states: too large for the exact solver (at most {limit}); "
        f"try a larger base unit or a smaller goal and loss limit"
    )


class System:
    """The chain's live states sorted by (balance, step, last two outcomes),
    as arrays: each state's balance and progression state (an index into
    PROGRESSION), the index of the state after a won and after a lost spin
    (or SUCCESS / FAILURE), and the net result of the moves that end the
    run (else 0)."""

    def __init__(
        self,
        balances: Floats,
        progression: Indices,
        win_to: Indices,
        lose_to: Indices,
        win_net: Floats,
        lose_net: Floats,
        start: int,
    ) -> None:
        self.balances = balances
        self.progression = progression
        self.win_to = win_to
        self.lose_to = lose_to
        self.win_net = win_net
        self.lose_net = lose_net
        self.start = start

    def __len__(self) -> int:
        return len(self.win_to)

    def states(self) -> list[State]:
        """The states as (balance, step, last two outcomes) tuples."""
        return [(balance, *PROGRESSION[i]) for balance, i in zip(self.balances.tolist(), self.progression.tolist())]

    def success(self) -> Floats:
        """The one-spin chance of reaching the goal, for every state."""
        return WIN * (self.win_to == SUCCESS) + LOSE * (self.lose_to == SUCCESS)

    def net(self) -> Floats:
        """The one-spin expectation of the net result of the moves that end
        the run, for every state."""
        return WIN * self.win_net + LOSE * self.lose_net


def ordered_system(chain: Chain) -> System:
    """The System of a chain built by `Chain`."""
    progression_index = {state: i for i, state in enumerate(PROGRESSION)}
    order = sorted(range(len(chain.states)), key=lambda i: chain.states[i])
    position = np.empty(len(order), dtype=np.int64)
    position[np.array(order, dtype=np.int64)] = np.arange(len(order))

    def remap(targets: list[Target]) -> Indices:
        ordered = np.array(targets, dtype=np.int64)[order]
        live = ordered >= 0
        return np.where(live, position[np.where(live, ordered, 0)], ordered)

    return System(
        np.array([chain.states[i][0] for i in order], dtype=float),
        np.array([progression_index[chain.states[i][1:]] for i in order], dtype=np.int64),
        remap(chain.win_to),
        remap(chain.lose_to),
        np.array(chain.win_net, dtype=float)[order],
        np.array(chain.lose_net, dtype=float)[order],
        int(position[0]),
    )


class _NotVectorisable(Exception):
    """The vectorised build cannot promise the simulator's exact values."""


def _rounded_to_cents(values: Floats) -> Floats:
    """round(x, 2) of each float64 value, as whole cents (float64), where
    100 x lies within a quarter of a whole number: the exact 100 x then lies
    within a quarter plus half an ulp of it, so neither rounding mode nor a
    half-way case can make Python's round give anything else."""
    hundredfold = values * 100.0
    cents = np.rint(hundredfold)
    if len(values) and not float(np.abs(hundredfold - cents).max()) <= 0.25:
        raise _NotVectorisable
    return cents


def _vectorisable(amounts: Amounts) -> bool:
    """Whether every amount is an int or a float small enough to stay exact
    in float64, as cents and in the sums the simulator forms."""
    values = [
        amounts.initial_balance,
        amounts.goal,
        amounts.max_loss,
        amounts.goal_balance,
        *amounts.stakes[1:],
        *amounts.payouts[1:],
        *amounts.lowest_betting[1:],
    ]
    return all(type(v) in (int, float) and math.isfinite(v) and abs(v) < _VECTORISED_LIMIT for v in values)


def _candidates(amounts: Amounts) -> tuple[int, int, int, Indices, list[tuple[float, int]], int]:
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
    won_pairs = sorted(
        {(float(amounts.payouts[PROGRESSION_STEP[p]]), int(AFTER_WIN[p])) for p in range(len(PROGRESSION))}
    )
    return low_cents, spacing, levels, lost_to, won_pairs, levels * (len(lost_to) + len(won_pairs))


def _band_bound(amounts: Amounts, spacing: int, per_level: int) -> int:
    """How many states, at most, lie between a state and where one spin
    takes it in the states' order: a spin moves the balance by at most the
    largest stake (a loss) or payout less stake (a win), give or take the
    cent of a rounding, and each balance level holds at most `per_level`
    states."""
    move = max(
        max(round(float(stake) * 100), round(float(payout) * 100) - round(float(stake) * 100))
        for stake, payout in zip(amounts.stakes[1:], amounts.payouts[1:])
    )
    return ((move + 2) // spacing + 2) * per_level


def _refusal(amounts: Amounts) -> str | None:
    """Why the chain of these amounts cannot be built and solved within the
    solver's time and memory, judged from the amounts alone (the number of
    states and the band their balances allow), or None."""
    _, spacing, _, lost_to, won_pairs, possible = _candidates(amounts)
    band = _band_bound(amounts, spacing, len(lost_to) + len(won_pairs))
    if band > MAX_BAND:
        return (
            f"a band of up to {band:,} states: too wide for the exact solver (at most {MAX_BAND:,}); "
            f"try a base unit of whole cents"
        )
    limit, why = MAX_STATES, ""
    if band > WHOLE_CENTS_BAND:
        limit, why = int(MAX_STATES / (band / WHOLE_CENTS_BAND) ** 2), f" with a band of up to {band:,} states"
    if not _vectorisable(amounts) and limit > STATE_BY_STATE_MAX_STATES:
        limit, why = STATE_BY_STATE_MAX_STATES, " built state by state"
    return _too_large(f"up to {possible:,}", f"{limit:,}{why}") if possible > limit else None


def size_error(base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> str | None:
    """Why exact_success would refuse these amounts, or None: the same check
    it makes first, cheap enough to ask before any work."""
    amounts = Amounts(base_unit, initial_balance, goal, max_loss)
    if not amounts.bets(amounts.initial_balance, 1):
        return None  # no spin, no chain
    return _refusal(amounts)


def _vectorised_system(amounts: Amounts, progress_bar: Bar) -> System | Target | None:
    """The System of the chain, built over whole arrays of balances; None
    when the amounts are not all ints and floats of moderate size, or a
    rounding was not a clear one."""
    if not _vectorisable(amounts):
        return None
    try:
        return _build_vectorised(amounts, progress_bar)
    except _NotVectorisable:
        return None


def _build_vectorised(amounts: Amounts, bar: Bar) -> System | Target:
    stake = np.array([0.0] + [float(s) for s in amounts.stakes[1:]])
    payout = np.array([0.0] + [float(p) for p in amounts.payouts[1:]])
    lowest = np.array([math.inf] + [float(v) for v in amounts.lowest_betting[1:]])
    goal_balance = float(amounts.goal_balance)
    initial = float(amounts.initial_balance)

    def live(balances: Floats, progression: Indices) -> npt.NDArray[np.bool_]:
        return (lowest[PROGRESSION_STEP[progression]] <= balances) & (balances < goal_balance)

    low_cents, spacing, levels, lost_to, won_pairs, possible = _candidates(amounts)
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

    def index_of(target_balances: Floats, target_progression: Indices) -> tuple[Indices, npt.NDArray[np.bool_]]:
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
    for target_balances, target_progression in (
        (staked + payout[step], AFTER_WIN[progression]),
        (staked, AFTER_LOSS[progression]),
    ):
        going_on = live(target_balances, target_progression)
        position, found = index_of(target_balances, target_progression)
        if not np.array_equal(found, going_on):
            raise _NotVectorisable  # a target outside the listed balances
        targets = np.where(going_on, position, np.where(target_balances >= goal_balance, SUCCESS, FAILURE)).astype(
            np.int64
        )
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

    def kept(targets: Indices) -> Indices:
        targets = targets[reachable]
        return np.where(targets >= 0, renumbered[np.maximum(targets, 0)], targets)

    system = System(
        balances[reachable],
        progression[reachable],
        kept(moves[0][0]),
        kept(moves[1][0]),
        moves[0][1][reachable],
        moves[1][1][reachable],
        int(renumbered[start]),
    )
    bar.update(1)
    return system


def _reachable(start: int, win_to: Indices, lose_to: Indices) -> npt.NDArray[np.bool_]:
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


def build_system(
    base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount, progress: Progress = SILENT
) -> System | Target:
    """The chain's System, or SUCCESS / FAILURE when the run ends before its
    first spin. Vectorised when that gives the simulator's exact values,
    else state by state. Amounts whose chain would be too large are refused
    (ChainTooLarge) before any work."""
    amounts = Amounts(base_unit, initial_balance, goal, max_loss)
    if not amounts.bets(amounts.initial_balance, 1):
        return amounts.absorbed(amounts.initial_balance)
    refusal = _refusal(amounts)
    if refusal:
        raise ChainTooLarge(refusal)
    with progress.bar(f"base unit {base_unit}: building the chain", total=3, unit=" stages") as bar:
        system = _vectorised_system(amounts, bar)
    release_free_memory()
    if system is not None:
        return system
    chain = Chain(base_unit, initial_balance, goal, max_loss)
    chain.build(progress)
    return ordered_system(chain)
