"""colors_bet: the plan of four colours read from the table's two newest
numbers, passing over the zero."""

import sys

import pytest

import Vesmira
from testkit.helpers import traceback_names

C, T, CUR, BAL, INIT, VER = "Casino", "Table", "EUR", 90, 100, "v2"


def colors_bet(casino=C):
    return Vesmira.colors_bet(casino, T, CUR, BAL, INIT, VER)


def read(position):
    return ("Rotamat.result_check", C, T, position)


def zero_chip(chip):
    """The smallest chip put on black and taken back, then the spin let pass."""
    return [
        ("Rotamat.can_I_bet", C, T),
        ("Rotamat.get_base_units", C, T, CUR),
        ("Rotamat.click_at_base_unit", C, T, CUR, chip, BAL, INIT, VER),
        ("Rotamat.click_on_black", C, T),
        ("time.sleep", 0.1),
        ("Rotamat.click_at_undo", C, T, BAL, INIT),
        ("Rotamat.bet_time_closed", C, T),
        ("Rotamat.can_I_bet", C, T),
    ]


WAIT = [("Rotamat.bet_time_closed", C, T), ("Rotamat.can_I_bet", C, T)]


@pytest.mark.parametrize(
    "newest, before, plan",
    [
        (17, 32, ["red", "red", "black", "red"]),  # red then black
        (5, 23, ["red", "black", "black", "black"]),  # both red
        (2, 4, ["black", "red", "red", "red"]),  # both black
        (1, 2, ["black", "black", "red", "black"]),  # black then red
        (19, 18, ["red", "black", "black", "black"]),  # neighbours of one colour
        (3.0, True, ["red", "black", "black", "black"]),  # numeric equality decides the colour
    ],
)
def test_plan_from_the_two_newest_numbers(host, newest, before, plan):
    host.table(history=[newest, before])
    result = colors_bet()
    assert result == plan
    assert host.log == [read(1), read(2)]


def test_each_call_returns_a_new_list_the_caller_owns(host):
    host.table(history=[17, 32])
    first, second = colors_bet(), colors_bet()
    assert first == second and first is not second
    assert sys.getrefcount(first) == 2  # only our name holds it


@pytest.mark.parametrize(
    "casino, refused", [("Stake_us", True), ("stake_us", False), ("STAKE_US", False), ("Stake_us ", False)]
)
def test_only_the_exact_casino_name_is_refused(host, casino, refused):
    host.table(history=[17, 32])
    result = colors_bet(casino)
    if refused:
        assert result is None and host.log == []
    else:
        assert result == ["red", "red", "black", "red"]
        assert host.log == [("Rotamat.result_check", casino, T, 1), ("Rotamat.result_check", casino, T, 2)]


@pytest.mark.parametrize(
    "table, plan, calls",
    [
        pytest.param(
            dict(history=[8, 0], spins=[21], base_units=[1, 0.5, 5]),
            ["black", "black", "red", "black"],  # keeps 8, 21
            [read(1), read(2), *zero_chip(0.5), read(1)],
            id="zero before the newest: the smallest chip on black and back, then the new newest",
        ),
        pytest.param(
            dict(history=[8, 0], spins=[0, 30], base_units=[5, 1]),
            ["black", "black", "red", "black"],  # keeps 8, 30
            [read(1), read(2), *zero_chip(1), read(1), *zero_chip(1), read(1)],
            id="zero again after the wait: the handling repeats",
        ),
        # No spin passes, so position 1 still shows 8, which is kept twice.
        pytest.param(
            dict(history=[8, 0], can_bet=[False]),
            ["black", "red", "red", "red"],
            [read(1), read(2), ("Rotamat.can_I_bet", C, T), read(1)],
            id="zero before the newest while bets are refused: read again at once",
        ),
        # After the chip and its wait 21 is newest; the extra wait brings 14.
        # The reading starts over on the new numbers: 14 newest, 21 before it.
        pytest.param(
            dict(history=[0, 8], spins=[21, 14]),
            ["red", "black", "black", "black"],  # keeps 21, 14
            [read(1), *zero_chip(0.5), *WAIT, read(1), read(2)],
            id="zero as newest: one more wait and the reading starts over",
        ),
        # Refused: no chip. The extra wait brings 21 over the zero, which now
        # stands at position 2 and is handled as usual.
        pytest.param(
            dict(history=[0, 8], spins=[21, 9], can_bet=[False]),
            ["red", "black", "black", "black"],  # keeps 21, 9
            [read(1), ("Rotamat.can_I_bet", C, T), *WAIT, read(1), read(2), *zero_chip(0.5), read(1)],
            id="zero as newest while bets are refused, then a zero at position two",
        ),
    ],
)
def test_the_zero_is_passed_over(host, table, plan, calls):
    host.table(**table)
    assert colors_bet() == plan
    assert host.log == calls


@pytest.mark.parametrize("history", [[37, 5], [5, 37], [5, "17"], [None, 5], [-1, 5]])
def test_a_reading_without_a_colour_gives_no_plan(host, history):
    host.table(history=history)
    assert colors_bet() is None
    assert host.log == [read(1), read(2)]


def test_arguments_bind_by_keyword(host):
    host.table(history=[17, 32])
    plan = Vesmira.colors_bet(version=VER, initial_balance=INIT, balance=BAL, currency=CUR, table=T, casino=C)
    assert plan == ["red", "red", "black", "red"]


def test_empty_base_units_fail_with_the_value_error_of_min(host):
    host.table(history=[8, 0], base_units=[])
    with pytest.raises(ValueError, match="empty") as error:
        colors_bet()
    assert "Vesmira.colors_bet" in traceback_names(error.value)
    assert host.log == [read(1), read(2), ("Rotamat.can_I_bet", C, T), ("Rotamat.get_base_units", C, T, CUR)]


@pytest.mark.parametrize(
    "failing",
    [
        "result_check",
        "can_I_bet",
        "get_base_units",
        "click_at_base_unit",
        "click_on_black",
        "click_at_undo",
        "bet_time_closed",
    ],
)
def test_a_failing_host_call_reaches_the_caller_and_earlier_calls_stay_done(host, monkeypatch, failing):
    table = host.table(history=[8, 0], spins=[21])
    original = getattr(table, failing)

    def fails(*args):
        original(*args)
        raise RuntimeError(f"{failing} broke")

    monkeypatch.setattr(table, failing, fails)

    with pytest.raises(RuntimeError, match=f"{failing} broke") as error:
        colors_bet()
    assert traceback_names(error.value)[-2:] == ["Vesmira.colors_bet", "fails"]
    full = [read(1), read(2), *zero_chip(0.5), read(1)]
    name = f"Rotamat.{failing}"
    assert host.log == full[: host.log.names().index(name) + 1]


def test_a_failing_pause_reaches_the_caller(host, monkeypatch):
    host.table(history=[8, 0], spins=[21])

    def sleep(seconds):
        raise KeyboardInterrupt

    monkeypatch.setattr(host.time, "sleep", sleep)
    with pytest.raises(KeyboardInterrupt):
        colors_bet()
    assert host.log.names()[-1] == "Rotamat.click_on_black"
