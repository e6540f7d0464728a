"""The facts of a European single-zero roulette table that every host, the
web table and the tools share: the wheel's colours, money in whole cents and
a stake made of chips. It imports nothing of theirs, so the table's server
and the player's kit both may import it."""

import math

RED_NUMBERS = (1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36)
BLACK_NUMBERS = (2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35)
POCKETS = 37  # 0 to 36
_RED = frozenset(RED_NUMBERS)


def pocket_colour(number):
    """The colour "red" or "black", or None for the zero."""
    if number == 0:
        return None
    return "red" if number in _RED else "black"


def to_cents(amount):
    """A money amount (at most two decimals, as every amount here is) -> whole
    cents."""
    return round(amount * 100)


def cents_from_text(text):
    """An amount as written ("0.5", "5") -> whole cents; ValueError for
    anything that is not a positive whole number of cents."""
    value = float(text)
    if not (value > 0 and is_whole_cents(value)):
        raise ValueError(f"{text!r} is not a positive whole number of cents")
    return to_cents(value)


def is_whole_cents(value):
    """True for a finite amount with at most two decimals as written (0.1 is
    ten cents although the float is not exactly a tenth): rounding to the
    cent gives the very same number."""
    return isinstance(value, int) or (math.isfinite(value) and round(value, 2) == value)


def chips_for_stake(chips, stake):
    """The chips that make up `stake`, greedily from the largest chip: chip
    value -> whole number of clicks, largest chip first. A remainder smaller
    than the smallest chip is left out."""
    remaining = to_cents(stake)
    combination = {}
    for chip in sorted(chips, reverse=True):
        count, remaining = divmod(remaining, to_cents(chip))
        if count:
            combination[chip] = count
    return combination
