"""Whether a wheel's counts fit a fair wheel: Pearson's chi-square test
against equal counts for every pocket."""
import math


def chi_square_p_value(counts):
    """(statistic, p-value) of the counts against equal expected counts.

    The p-value is the chance that a fair wheel gives a statistic at least
    this large. With an even number of degrees of freedom 2m (a 37-pocket
    wheel has 36) the chi-square tail has the closed form
    exp(-x/2) * sum over j < m of (x/2)^j / j!, summed here term by term.
    """
    cells = len(counts)
    degrees = cells - 1
    if degrees < 2 or degrees % 2:
        raise ValueError(f"the closed form needs an even number of degrees of freedom, not {degrees}")
    draws = sum(counts)
    expected = draws / cells
    statistic = sum((count - expected) ** 2 for count in counts) / expected
    half = statistic / 2
    term = math.exp(-half)
    total = term
    for j in range(1, degrees // 2):
        term *= half / j
        total += term
    return statistic, min(1.0, total)
