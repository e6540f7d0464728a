"""The web table's own rules, without a browser: what each click does to
the player's money, how a round is settled, and what the event log keeps."""

import json

import pytest

from roulette import BLACK_NUMBERS, RED_NUMBERS
from tools.web_run_checks import cycle_note
from webtable.table_server import BETTING, RECENT_CLICKS, Table, to_cents

pytestmark = pytest.mark.once


def make_table(tmp_path, balance_cents=1000, colour_maximum_cents=2000):
    return Table(
        "Casino",
        "Table",
        seed=1,
        balance_cents=balance_cents,
        chips=["0.5", "1", "5"],
        colour_maximum_cents=colour_maximum_cents,
        history_length=3,
        bet_seconds=1,
        closed_seconds=0,
        result_seconds=0,
        theme="dark",
        log_path=str(tmp_path / "log.jsonl"),
    )


def clicks(table, *targets):
    """Clicks in order; a target is "red", "black", "undo", "none" or a chip
    value as the page writes it."""
    for target in targets:
        sequence = table.clicks + 1
        if target in ("red", "black", "undo", "none"):
            table.click({"type": "click", "seq": sequence, "target": target})
        else:
            table.click({"type": "click", "seq": sequence, "target": "chip", "value": target})
    return [event["kind"] for event in table.events[-len(targets) :]]


def spin_to(table, number):
    table.rng.randrange = lambda _: number
    table.close_betting()
    return table.spin()


@pytest.mark.parametrize(
    "number, colour_bet, balance_after",
    [
        (RED_NUMBERS[0], "red", 1000 + 500),  # even money: the stake back and as much again
        (BLACK_NUMBERS[0], "red", 1000 - 500),
        (0, "red", 1000 - 500),  # zero loses an even-money bet
        (0, "black", 1000 - 500),
        (BLACK_NUMBERS[-1], "black", 1000 + 500),
    ],
)
def test_a_round_is_settled_at_even_money(tmp_path, number, colour_bet, balance_after):
    table = make_table(tmp_path)
    table.open_round()
    assert clicks(table, "5", colour_bet) == ["select", "place"]
    assert table.balance_cents == 500
    spin_to(table, number)
    assert table.balance_cents == balance_after
    record = json.loads((tmp_path / "log.jsonl").read_text().splitlines()[-1])
    assert (record["number"], record["staked_cents"], record["balance_cents"]) == (number, 500, balance_after)


def test_clicks_that_the_table_refuses_change_no_money(tmp_path):
    table = make_table(tmp_path, balance_cents=600, colour_maximum_cents=550)
    table.open_round()
    assert clicks(table, "red", "5", "red", "red", "0.5", "red", "red", "none") == [
        "refused",  # no chip selected yet
        "select",
        "place",
        "refused",  # more than the money left
        "select",
        "place",
        "refused",  # beyond the table's maximum on red
        "neutral",
    ]
    assert table.balance_cents == 50
    table.close_betting()
    assert clicks(table, "black", "undo") == ["refused", "undo refused"]
    assert table.balance_cents == 50 and table.state()["stakes_cents"] == {"red": 550, "black": 0}


def test_undo_takes_back_the_last_chip_only_while_bets_are_open(tmp_path):
    table = make_table(tmp_path)
    assert table.phase != BETTING
    assert clicks(table, "1", "red") == ["select", "refused"]
    table.open_round()
    assert clicks(table, "1", "red", "5", "black", "undo", "undo", "undo") == [
        "select",
        "place",
        "select",
        "place",
        "undo",
        "undo",
        "undo refused",
    ]
    assert table.balance_cents == 1000 and table.placed == []


def test_a_click_the_page_sends_twice_is_recorded_as_doubled(tmp_path):
    table = make_table(tmp_path)
    table.open_round()
    message = {"type": "click", "seq": 1, "target": "chip", "value": "1"}
    table.click(message)
    table.click(dict(message))
    assert [event["kind"] for event in table.events] == ["select", "duplicate"]


def test_the_page_is_told_what_each_recent_click_was_recorded_as(tmp_path):
    # A host checks its own clicks against this: what the table took each
    # numbered click for, the newest last, a bounded number of them.
    table = make_table(tmp_path)
    table.open_round()
    clicks(table, "5", "red", "none", "undo")
    assert table.state()["recent_clicks"] == [
        {"seq": 1, "target": "chip", "value": "5", "kind": "select"},
        {"seq": 2, "target": "red", "value": None, "kind": "place"},
        {"seq": 3, "target": "none", "value": None, "kind": "neutral"},
        {"seq": 4, "target": "undo", "value": None, "kind": "undo"},
    ]
    clicks(table, *["none"] * RECENT_CLICKS)
    recent = table.state()["recent_clicks"]
    assert [click["seq"] for click in recent] == list(range(5, 5 + RECENT_CLICKS))


@pytest.mark.parametrize("text, cents", [("1", 100), ("0.5", 50), ("0.1", 10), ("25", 2500)])
def test_chip_values_are_whole_cents(text, cents):
    assert to_cents(text) == cents


@pytest.mark.parametrize("text", ["0.001", "0", "-1", "nan", "inf"])
def test_amounts_finer_than_a_cent_or_not_positive_are_refused(text):
    with pytest.raises(ValueError):
        to_cents(text)


@pytest.mark.parametrize(
    "opened_at, note",
    [
        pytest.param([], "", id="no round"),
        pytest.param([10.0], "", id="one round: no cycle to measure"),
        pytest.param([10.0, 12.5, 15.04], ", 2.52 s per spin cycle", id="three rounds"),
    ],
)
def test_the_web_demos_cycle_note(opened_at, note):
    assert cycle_note({"rounds": [{"opened_at": at} for at in opened_at]}) == note
