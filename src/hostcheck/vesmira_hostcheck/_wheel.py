"""Whether a wheel's draws look like a fair wheel's: Pearson's chi-square
test of the counts (too uneven, or too even for chance), and the tests of
independence between draws that counts alone cannot see: pairs of
consecutive classes, runs of wins and losses, repeats at a fixed lag, and
a sequence that repeats itself."""

import itertools
import math
from collections.abc import Sequence

POCKETS = 37


def chi_square_tail(statistic: float, degrees: int) -> float:
    """The chance that a chi-square variable with an even number of degrees
    of freedom 2m is at least `statistic`, in the closed form
    exp(-x/2) * sum over j < m of (x/2)^j / j!, summed term by term."""
    if degrees < 2 or degrees % 2:
        raise ValueError(f"the closed form needs an even number of degrees of freedom, not {degrees}")
    half = statistic / 2
    term = math.exp(-half)
    total = term
    for j in range(1, degrees // 2):
        term *= half / j
        total += term
    return min(1.0, total)


def chi_square_p_value(counts: Sequence[int]) -> tuple[float, float]:
    """(statistic, p-value) of the counts against equal expected counts: the
    p-value is the chance that a fair wheel gives a statistic at least this
    large (a 37-pocket wheel has 36 degrees of freedom)."""
    cells = len(counts)
    draws = sum(counts)
    expected = draws / cells
    statistic = sum((count - expected) ** 2 for count in counts) / expected
    return statistic, chi_square_tail(statistic, cells - 1)


def normal_tail(z: float) -> float:
    """Two-sided: the chance that a standard normal variable is at least
    |z| away from 0."""
    return math.erfc(abs(z) / math.sqrt(2))


def pocket_class(number: int) -> int:
    """0 for the zero, 1 for 1 to 18 (a win in a simulated run), 2 for 19 to 36."""
    return 0 if number == 0 else 1 if number <= 18 else 2


def pairs_p_value(numbers: Sequence[int]) -> tuple[float, float]:
    """(statistic, p-value) of the chi-square test of independence on the
    3 x 3 table of consecutive classes (zero, 1-18, 19-36): a wheel whose
    low and high numbers alternate fails it, whatever its counts."""
    table = [[0] * 3 for _ in range(3)]
    for first, second in itertools.pairwise(numbers):
        table[pocket_class(first)][pocket_class(second)] += 1
    pairs = len(numbers) - 1
    rows = [sum(row) for row in table]
    columns = [sum(table[i][j] for i in range(3)) for j in range(3)]
    statistic = 0.0
    for i in range(3):
        for j in range(3):
            expected = rows[i] * columns[j] / pairs
            if expected > 0:
                statistic += (table[i][j] - expected) ** 2 / expected
    return statistic, chi_square_tail(statistic, 4)


def runs_z(numbers: Sequence[int]) -> float:
    """The Wald-Wolfowitz runs test on wins (1 to 18) and losses, as a
    standard normal score: too few runs (streaks) or too many (alternation)."""
    wins = [1 <= number <= 18 for number in numbers]
    n1 = sum(wins)
    n2 = len(wins) - n1
    if n1 == 0 or n2 == 0:
        return math.inf
    runs = 1 + sum(a != b for a, b in itertools.pairwise(wins))
    n = n1 + n2
    mean = 2 * n1 * n2 / n + 1
    variance = 2 * n1 * n2 * (2 * n1 * n2 - n) / (n * n * (n - 1))
    return (runs - mean) / math.sqrt(variance)


def lag_repeats(numbers: Sequence[int], lags: int = POCKETS) -> list[tuple[int, int, float]]:
    """For each lag 1 to `lags`: (lag, draws equal to the one `lag` before,
    standard normal score against a fair wheel's 1 in 37). A deck dealt
    without putting numbers back never repeats within its length."""
    scores = []
    for lag in range(1, lags + 1):
        pairs = len(numbers) - lag
        same = sum(a == b for a, b in zip(numbers, numbers[lag:]))
        chance = 1 / POCKETS
        scores.append((lag, same, (same - pairs * chance) / math.sqrt(pairs * chance * (1 - chance))))
    return scores


def period(numbers: Sequence[int]) -> int | None:
    """The shortest period p (at most half the draws) with every draw equal
    to the one p before, or None: a cycling wheel is deterministic."""
    count = len(numbers)
    for p in range(1, count // 2 + 1):
        if all(numbers[i] == numbers[i + p] for i in range(count - p)):
            return p
    return None
