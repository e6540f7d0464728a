"""Solving the chain that chain_builder lists: the exact figures of a
simulated run on a fair single-zero wheel.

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

import math
from typing import Any, TypedDict

import numpy as np
import numpy.typing as npt

from tools.chain_builder import (
    LOSE,
    MAX_STATES,
    SILENT,
    SUCCESS,
    WIN,
    Amount,
    Floats,
    Progress,
    System,
    build_system,
    release_free_memory,
)

# The direct solve is used up to this many states; above it (or when the
# factorisation runs out of memory) the two-sided iteration is used.
DIRECT_MAX_STATES = MAX_STATES
# States per piece of the direct solve: large enough that the work per
# piece outweighs its fixed costs, small enough that one piece's factors
# take little memory.
CHUNK_STATES = 8192


def _matrix(system: System) -> Any:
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


def _band(system: System) -> int:
    """The largest distance between a state and the target of one of its
    moves, in the states' order."""
    rows = np.arange(len(system))
    return max(
        [1]
        + [
            int(np.abs(targets[targets >= 0] - rows[targets >= 0]).max())
            for targets in (system.win_to, system.lose_to)
            if (targets >= 0).any()
        ]
    )


def _factor(matrix: Any, low: int, high: int, correction: Floats | None) -> Any:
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
        block = block - coo_matrix((correction.ravel(), (rows.ravel(), columns.ravel())), shape=block.shape).tocsr()
    return splu(block.tocsc(), permc_spec="NATURAL", diag_pivot_thresh=0.0)


def _inverse_corner_times(factors: Any, size: int, right: Floats) -> Floats:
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


def solve_direct(
    system: System, right_sides: npt.ArrayLike, progress: Progress = SILENT, label: str = "solving"
) -> Floats:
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

    def coupling(i: int) -> tuple[int, int, Floats, Floats]:
        """The blocks coupling piece i with piece i + 1: the rows of the
        next piece's first states on this piece's last ones, and back."""
        low, high = pieces[i]
        next_low, next_high = pieces[i + 1]
        last, first = min(band, high - low), min(band, next_high - next_low)
        return (
            last,
            first,
            matrix[next_low : next_low + first, high - last : high].toarray(),
            matrix[high - last : high, next_low : next_low + first].toarray(),
        )

    reduced = np.array(right_sides, dtype=float)
    solution = np.empty_like(reduced)
    corrections: list[Floats | None] = [None] * len(pieces)
    # The factorisation's dense kernels are tiny: more BLAS threads than
    # one only fight over the cores with whatever else runs.
    with (
        threadpool_limits(limits=1, user_api="blas"),
        progress.bar(label, total=2 * len(pieces), unit=" pieces") as bar,
    ):
        for i, (low, high) in enumerate(pieces):
            factors = _factor(matrix, low, high, corrections[i])
            if i + 1 < len(pieces):
                last, first, down, up = coupling(i)
                next_low = pieces[i + 1][0]
                corrections[i + 1] = down @ _inverse_corner_times(factors, last, up)
                reduced[next_low : next_low + first] -= down @ factors.solve(reduced[low:high])[-last:]
            release_free_memory()
            bar.update(1)
        for i in range(len(pieces) - 1, -1, -1):
            low, high = pieces[i]
            right = reduced[low:high]
            if i + 1 < len(pieces):
                last, first, down, up = coupling(i)
                next_low = pieces[i + 1][0]
                right = right.copy()
                right[-last:] -= up @ solution[next_low : next_low + first]
                factors = _factor(matrix, low, high, corrections[i])
            solution[low:high] = factors.solve(right)
            release_free_memory()
            bar.update(1)
    return solution


def one_spin(system: System, values: Floats, failure: float, success: float) -> Floats:
    """Q x plus what the moves that end the run bring, for every state."""
    padded = np.concatenate([values, [failure, success]])  # index -2 failure, -1 success
    return WIN * padded[system.win_to] + LOSE * padded[system.lose_to]


def solve_iteratively(
    system: System, progress: Progress, label: str, tolerance: float = 1e-12, max_iterations: int = 10_000_000
) -> tuple[Floats, float, Floats, float, Floats, float]:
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


class ExactFigures(TypedDict):
    """What exact_success answers."""

    probability: float  # that the run reaches its goal
    expected_net: float  # final balance minus starting balance
    expected_spins: float
    states: int  # the chain's live states
    error: float  # bounds of the numerical errors of the three figures
    net_error: float
    spins_error: float
    method: str  # "direct", "iteration" or "no spin"


def exact_success(
    base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount, progress: Progress = SILENT
) -> ExactFigures:
    """The exact figures of a simulated run on a fair single-zero wheel, as a
    dict: the probability that it reaches its goal, the expected net result
    (final balance minus starting balance), the expected number of spins,
    the live states, bounds of the numerical errors, and the method used."""
    system = build_system(base_unit, initial_balance, goal, max_loss, progress)
    if not isinstance(system, System):
        return {
            "probability": 1.0 if system == SUCCESS else 0.0,
            "expected_net": 0.0,
            "expected_spins": 0.0,
            "states": 0,
            "error": 0.0,
            "net_error": 0.0,
            "spins_error": 0.0,
            "method": "no spin",
        }
    label = f"base unit {base_unit}"
    start = system.start
    success, net = system.success(), system.net()
    solution = None
    if len(system) <= DIRECT_MAX_STATES:
        try:
            # One solve for three right-hand sides.
            solution = solve_direct(
                system, np.column_stack([success, np.ones(len(system)), net]), progress, f"{label}: solving"
            )
        except MemoryError:
            solution = None
    if solution is not None:
        probabilities, spins, nets = solution[:, 0], solution[:, 1], solution[:, 2]
        # The expected spins t = (I - Q)^-1 1 have as their largest entry the
        # norm of (I - Q)^-1, which turns each residual into a bound of its
        # error.
        norm = float(spins.max())

        def error_bound(values: Floats, failure: float, success_value: float, right: float | Floats) -> float:
            residual = values - (right + one_spin(system, values, failure, success_value))
            return float(np.abs(residual).max()) * norm + 1e-15

        result: ExactFigures = {
            "probability": float(probabilities[start]),
            "expected_net": float(nets[start]),
            "expected_spins": float(spins[start]),
            "states": len(system),
            "error": error_bound(probabilities, 0.0, 1.0, 0.0),
            "net_error": error_bound(nets, 0.0, 0.0, net),
            "spins_error": error_bound(spins, 0.0, 0.0, 1.0),
            "method": "direct",
        }
    else:
        probabilities, error, spins, spins_error, nets, net_error = solve_iteratively(system, progress, label)
        result = {
            "probability": float(probabilities[start]),
            "expected_net": float(nets[start]),
            "expected_spins": float(spins[start]),
            "states": len(system),
            "error": error,
            "net_error": net_error,
            "spins_error": spins_error,
            "method": "iteration",
        }
    result["probability"] = min(1.0, max(0.0, result["probability"]))
    return result
