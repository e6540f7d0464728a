"""Wheel colours, the stake of each step and the reset rule, with Python's
own equality and ordering for whatever the caller passes."""

import itertools
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from tools import strategy_rules
import Vesmira
from testkit.helpers import traceback_names
from roulette import BLACK_NUMBERS, RED_NUMBERS
from testkit.odd_values import EqReturnsOdd, Oops, RaisingEq


@pytest.mark.parametrize("number", range(-2, 40))
def test_colour_of_every_pocket(number):
    expected = "red" if number in RED_NUMBERS else "black" if number in BLACK_NUMBERS else 0
    for value in (number, float(number), Decimal(number), Fraction(number)):
        colour = Vesmira.get_color(value)
        assert colour == expected and type(colour) is type(expected)


class Seventeen:
    """Equal to 17 only, through its own __eq__."""

    def __eq__(self, other):
        return other == 17


class NotBool:
    """An __eq__ that answers with a non-bool object whose truth is false."""

    def __eq__(self, other):
        return []


@pytest.mark.parametrize(
    "value, expected",
    [
        (3.5, 0),
        (True, "red"),
        (False, 0),
        ("3", 0),
        (b"17", 0),
        (None, 0),
        ([3], 0),
        (float("nan"), 0),
        (float("inf"), 0),
        (-0.0, 0),
        (10**100, 0),
        (-(10**100), 0),
        (Seventeen(), "black"),
        (NotBool(), 0),
        (Decimal("17.0"), "black"),
        (36.000000000000001, "red"),
    ],
)
def test_colour_of_odd_values(value, expected):
    assert Vesmira.get_color(value) == expected


@pytest.mark.parametrize("function", [Vesmira.get_color, Vesmira.bet_amount_per_step])
@pytest.mark.parametrize("value", [RaisingEq(), EqReturnsOdd()], ids=["__eq__ raises", "__bool__ raises"])
def test_equality_failures_propagate_with_entry(function, value):
    with pytest.raises(Oops) as info:
        function(value)
    assert "Vesmira." + function.__name__ in traceback_names(info.value)


@pytest.mark.parametrize(
    "step, stake",
    [
        (1, 1),
        (2, 2),
        (3, 2),
        (4, 1),
        (5, 2),
        (6, 2),
        (7, 4),
        (3.0, 2),
        (True, 1),
        (Decimal(7), 4),
        (Seventeen(), None),
        (0, None),
        (8, None),
        ("3", None),
        (None, None),
        (2.5, None),
        (10**30, None),
        (float("nan"), None),
    ],
)
def test_bet_amount_per_step(step, stake):
    result = Vesmira.bet_amount_per_step(step)
    assert result == stake and type(result) is type(stake)


@pytest.mark.parametrize(
    "step, outcomes, expected",
    [
        (1, "WWW", False),
        (2, "LW", True),
        (2, "WL", None),
        (3, "W", False),
        (3, "WW", True),
        (5, "WWLL", False),
        (5, "LWLW", True),
        (4, ["W", "w", "W"], True),
        (4, ["w", "w", "W"], False),
        (7, "", False),
        (8, "", True),
        (0, "W", None),
        (2.5, "W", None),
        (-1, "", None),
        (3.0, "WW", True),
        (True, "", False),
        (10**40, "", True),
        (7.5, "", True),
    ],
)
def test_can_i_reset(step, outcomes, expected):
    result = Vesmira.can_I_reset(step, list(outcomes))
    assert result is expected


def test_can_i_reset_looks_at_newest_three_only():
    assert Vesmira.can_I_reset(6, ["W", "W", "L", "L", "W"]) is False
    assert Vesmira.can_I_reset(6, ["L", "L", "W", "L", "W"]) is True
    # Only read: the caller's list is unchanged.
    outcomes = ["W", "W", "L"]
    Vesmira.can_I_reset(3, outcomes)
    assert outcomes == ["W", "W", "L"]


def test_can_i_reset_accepts_any_sequence():
    assert Vesmira.can_I_reset(3, ("W", "L", "W")) is True
    assert Vesmira.can_I_reset(2, ("L", "W")) is True


@pytest.mark.parametrize(
    "step, outcomes, error",
    [
        (2, [], IndexError),  # step 2 needs a newest outcome
        ("3", ["W"], TypeError),  # a text cannot be ordered against 3
        (None, [], TypeError),
        (3, None, TypeError),
    ],
)
def test_can_i_reset_errors(step, outcomes, error):
    with pytest.raises(error) as info:
        Vesmira.can_I_reset(step, outcomes)
    assert traceback_names(info.value)[-1] == "Vesmira.can_I_reset"


# --- the reset rule's window, whatever sequence holds the outcomes ---------------------------------


class Outcomes:
    """A sequence of its own: slicing gives another one, iteration yields the entries."""

    def __init__(self, entries):
        self.entries = list(entries)

    def __getitem__(self, index):
        got = self.entries[index]
        return Outcomes(got) if isinstance(index, slice) else got

    def __len__(self):
        return len(self.entries)


class Entry:
    """An outcome that logs each comparison it is asked for."""

    def __init__(self, text, log):
        self.text, self.log = text, log

    def __eq__(self, other):
        self.log.append((self.text, other))
        return self.text == other

    __hash__ = None


def test_can_i_reset_asks_each_entry_as_python_would():
    module_log, python_log = [], []
    module_answer = Vesmira.can_I_reset(4, tuple(Entry(t, module_log) for t in "WLWW"))
    python_answer = strategy_rules.can_I_reset(4, tuple(Entry(t, python_log) for t in "WLWW"))
    assert module_answer is python_answer is True
    assert module_log == python_log == [("L", "W"), ("W", "W"), ("W", "W")]


# Every kind of sequence a caller may hand over: the rule compares entry by
# entry, as Python does, whatever an entry is.
SEQUENCE_KINDS = {
    "list": list,
    "tuple": tuple,
    "numpy": np.array,
    "bytes": lambda texts: "".join(texts).encode(),  # entries are ints, never equal to "W"
    "str": "".join,  # entries are one-letter str
    "own sequence": Outcomes,
}
# Every branch of the rule and its edges: before and after the steps,
# floats on and between the steps and beyond them (NaN, infinities, -0.0),
# a bool and ints beyond 64 bits.
RULE_STEPS = (
    -(2**70),
    -1,
    0,
    True,
    1,
    2,
    3,
    3.0,
    4,
    5,
    6,
    7,
    7.0,
    7.5,
    8,
    2**70,
    1.0,
    1.5,
    2.0,
    2.5,
    0.5,
    -0.0,
    float("nan"),
    float("inf"),
    float("-inf"),
)


def answer_or_error(rule, step, outcomes):
    try:
        return rule(step, outcomes)
    except IndexError as error:
        return f"IndexError: {error}"


def test_can_i_reset_answers_as_the_rule_in_python():
    """Every step against every list of up to four outcomes of "W", "L" and
    "w", in every kind of sequence: the same answer, or the same error, as
    the rule written in Python. Each disagreement is listed."""
    disagreements = []
    for kind, make in SEQUENCE_KINDS.items():
        for outcomes in (list(p) for n in range(5) for p in itertools.product("WLw", repeat=n)):
            for step in RULE_STEPS:
                expected, answer = (
                    answer_or_error(rule, step, make(outcomes))
                    for rule in (strategy_rules.can_I_reset, Vesmira.can_I_reset)
                )
                if answer != expected or type(answer) is not type(expected):
                    disagreements.append(
                        f"step {step!r}, outcomes {outcomes} as {kind}: {answer!r}, the rule gives {expected!r}"
                    )
    assert not disagreements, "\n".join(disagreements)
