"""Whether a wheel's draws look like a fair wheel's: Pearson's chi-square
test of the counts (too uneven, or too even for chance), and the tests of
independence between draws that counts alone cannot see: pairs of
consecutive classes, runs of wins and losses, repeats at a fixed lag, and
a sequence that repeats itself.

Each test gives a p-value, the chance that a fair wheel looks at least this
far off, and is judged by one rule (`judged`): a p-value below NEAR_P on
the draws is a near miss, and the same test on fresh draws decides; one
below NEAR_P squared fails at once. A fair wheel then fails one test about
2 * NEAR_P**2 of the time, and one check of all the wheel's tests
FALSE_ALARM_PER_CHECK of the time, while a wheel that is off fails both
times."""

import itertools
import math
from collections.abc import Callable, Sequence

POCKETS = 37
NEAR_P = 2e-4
# The tests judged by that rule: the counts too uneven and too even, the
# pairs, the runs, the worst of the lags, and the strategy's success
# percentage (a missing number and a period are beyond a fair wheel's reach).
WHEEL_TESTS = 6
FALSE_ALARM_PER_CHECK = WHEEL_TESTS * 2 * NEAR_P**2

# A test of one sample (0: the draws; 1: fresh ones, drawn only for a near
# miss): its p-value, what was seen, and the failure's line.
Test = Callable[[int], tuple[float, str, str]]


def judged(test: Test) -> tuple[bool, str]:
    """(passed, the line): the test on the draws, and on fresh draws when
    the first landed near the threshold."""
    p_value, seen, failure = test(0)
    if p_value >= NEAR_P:
        return True, seen
    if p_value < NEAR_P**2:
        return False, failure
    again, seen_again, failure_again = test(1)
    if again >= NEAR_P:
        return True, f"{seen}, near the threshold (p below {NEAR_P:g}), so drawn again: {seen_again}"
    return False, f"{failure}; and again on fresh draws: {failure_again}"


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


def lags_p_value(numbers: Sequence[int]) -> tuple[tuple[int, int, float], float]:
    """The lag whose repeats are furthest from a fair wheel's (lag, repeats,
    z), and the chance that a fair wheel has one lag of the 37 this far
    off (at most 37 times one lag's two-sided normal tail)."""
    worst = max(lag_repeats(numbers), key=lambda item: abs(item[2]))
    return worst, min(1.0, POCKETS * normal_tail(worst[2]))


def counts_uneven(drawn: Sequence[int]) -> tuple[float, str, str]:
    """Pearson's chi-square test of the counts: too uneven for a fair wheel."""
    counts = [drawn.count(number) for number in range(POCKETS)]
    statistic, p_value = chi_square_p_value(counts)
    seen = f"{len(drawn)} draws, chi-square {statistic:.1f} with {POCKETS - 1} degrees of freedom, p = {p_value:.3g}"
    failure = (
        f"Percentages.spin_wheel() is not a fair wheel: {seen} (least {min(counts)}, most {max(counts)} of one number)"
    )
    return p_value, seen, failure


def counts_even(drawn: Sequence[int]) -> tuple[float, str, str]:
    """The same test's lower tail: counts too even for chance."""
    counts = [drawn.count(number) for number in range(POCKETS)]
    statistic, p_value = chi_square_p_value(counts)
    seen = f"{len(drawn)} draws, chi-square {statistic:.1f} with {POCKETS - 1} degrees of freedom, p = {p_value:.3g}"
    failure = (
        f"Percentages.spin_wheel() is too even for chance: {seen}, every number between {min(counts)} and "
        f"{max(counts)} times (a deck dealt without putting numbers back?)"
    )
    return 1 - p_value, seen, failure


def pairs_independent(drawn: Sequence[int]) -> tuple[float, str, str]:
    statistic, p_value = pairs_p_value(drawn)
    seen = f"pairs chi-square {statistic:.1f} (p = {p_value:.3g})"
    failure = (
        f"Percentages.spin_wheel()'s consecutive draws depend on each other: the pairs of classes (zero, 1-18, "
        f"19-36) give chi-square {statistic:.1f} with 4 degrees of freedom, p = {p_value:.3g}"
    )
    return p_value, seen, failure


def runs_fair(drawn: Sequence[int]) -> tuple[float, str, str]:
    z = runs_z(drawn)
    p_value = normal_tail(z)
    kind = "too many (alternation)" if z > 0 else "too few (streaks)"
    seen = f"runs z = {z:.2f}"
    failure = f"Percentages.spin_wheel()'s runs of wins (1-18) and losses are {kind}: z = {z:.1f}, p = {p_value:.3g}"
    return p_value, seen, failure


def lags_fair(drawn: Sequence[int]) -> tuple[float, str, str]:
    (lag, same, z), p_value = lags_p_value(drawn)
    seen = f"repeats at lags 1 to {POCKETS} within {abs(z):.1f} standard errors"
    failure = (
        f"Percentages.spin_wheel() gives the number it gave {lag} draws before {same} times in "
        f"{len(drawn) - lag}, a fair wheel about {(len(drawn) - lag) / POCKETS:.0f} (z = {z:.1f}; a fair wheel "
        f"has a lag this far off with p = {p_value:.3g})"
    )
    return p_value, seen, failure
