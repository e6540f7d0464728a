"""The search for the base unit with the best success percentage."""

import random
import types

import pytest

import Vesmira
from testkit.helpers import traceback_names
from testkit.simulation_fakes import CyclingWheel, ScriptedWheel, install_wheel

MESSAGE = "Please wait while calculating the optimal base unit ...\n"
W, L = 7, 0


@pytest.fixture
def table(monkeypatch):
    """Installs a host whose table offers the given chips; records the calls."""
    calls = []

    def offer(chips):
        def get_base_units(*args, **kwargs):
            calls.append((args, kwargs))
            return chips

        monkeypatch.setattr(Vesmira, "Rotamat", types.SimpleNamespace(get_base_units=get_base_units))
        return calls

    return offer


def search(initial_balance=100, goal=10, max_loss=30):
    return Vesmira.Vesmira_Optimal_Base_Unit("Casino", "Table 1", "EUR", initial_balance, goal, max_loss)


@pytest.mark.parametrize(
    "candidate, initial_balance, goal, max_loss, eligible",
    [
        (10, 100, 10, 30, True),  # equal to the goal
        (10.01, 100, 10, 30, False),
        (5, 5, 10, 30, True),  # equal to the balance
        (5.01, 5, 10, 30, False),
        (30, 100, 50, 30, True),  # equal to the loss limit
        (30.01, 100, 50, 30, False),
    ],
)
def test_eligibility_bounds(monkeypatch, table, candidate, initial_balance, goal, max_loss, eligible):
    table([candidate])
    wheel = install_wheel(monkeypatch, CyclingWheel([W]))
    assert search(initial_balance, goal, max_loss) == (candidate, 100.0 if eligible else 0.0)
    assert (wheel.calls > 0) == eligible


class Chip:
    """A candidate that records what it is compared with."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __le__(self, other):
        self.log.append(other)
        return self.value <= other


@pytest.mark.parametrize(
    "value, compared_with", [(50, ["goal"]), (40, ["goal", "balance"]), (35, ["goal", "balance", "loss"])]
)
def test_eligibility_tests_stop_at_the_first_that_fails(monkeypatch, table, value, compared_with):
    log = []
    table([Chip(value, log)])
    install_wheel(monkeypatch, ScriptedWheel([]))
    names = {45: "goal", 38: "balance", 30: "loss"}
    search(initial_balance=38, goal=45, max_loss=30)
    assert [names[x] for x in log] == compared_with


@pytest.mark.parametrize(
    "chips, numbers, expected",
    [
        ([1, 2], [W], (1, 100.0)),  # a tie: the first in the host's order
        ([2, 1], [W], (2, 100.0)),
        ([1000, 1], [W], (1, 100.0)),  # the best need not be first
        ([500, 1000], [W], (500, 0.0)),  # none eligible: the first, 0.0
        ([1, 2], [L], (1, 0.0)),  # all eligible, all 0.0
    ],
)
def test_choice(monkeypatch, table, chips, numbers, expected):
    table(chips)
    install_wheel(monkeypatch, CyclingWheel(numbers))
    assert search() == expected


def test_returns_the_hosts_element_unchanged(monkeypatch, table):
    chip = 10**30  # an int object that is never shared
    table((chip, 2 * 10**30))
    install_wheel(monkeypatch, CyclingWheel([W]))
    best, percentage = search(initial_balance=10**31, goal=10**30, max_loss=10**30)
    assert best is chip and type(percentage) is float


def test_no_eligible_candidate_simulates_nothing(monkeypatch, table, capsys):
    calls = table([500, 1000.5])
    wheel = install_wheel(monkeypatch, ScriptedWheel([]))
    assert search() == (500, 0.0)
    assert wheel.calls == 0
    assert capsys.readouterr().out == MESSAGE
    assert calls == [(("Casino", "Table 1", "EUR"), {})]


def test_one_message_however_many_estimates(monkeypatch, table, capsys):
    table([1, 2, 5])
    wheel = random.Random(5)
    install_wheel(monkeypatch, lambda: wheel.randint(0, 36))
    search()
    assert capsys.readouterr().out == MESSAGE


def test_empty_candidate_list(monkeypatch, table, capsys):
    table([])
    wheel = install_wheel(monkeypatch, ScriptedWheel([]))
    with pytest.raises(ValueError) as exc_info:
        search()
    assert wheel.calls == 0
    assert capsys.readouterr().out == MESSAGE
    assert traceback_names(exc_info.value)[-1] == "Vesmira.Vesmira_Optimal_Base_Unit"


class Boom(Exception):
    pass


def _boom(*args):
    raise Boom


@pytest.mark.parametrize(
    "chips, wheel, error, entries",
    [
        (["ten"], ScriptedWheel([]), TypeError, ["Vesmira.Vesmira_Optimal_Base_Unit"]),
        (
            [1],
            _boom,
            Boom,
            ["Vesmira.Vesmira_Optimal_Base_Unit", "Vesmira.Vesmira_Percentage", "Vesmira.Vesmira_Simulator"],
        ),
        (
            [0.001],
            ScriptedWheel([]),
            ValueError,
            ["Vesmira.Vesmira_Optimal_Base_Unit", "Vesmira.Vesmira_Percentage", "Vesmira.Vesmira_Simulator"],
        ),
    ],
)
def test_failures_propagate(monkeypatch, table, chips, wheel, error, entries):
    table(chips)
    install_wheel(monkeypatch, wheel)
    with pytest.raises(error) as exc_info:
        search()
    names = traceback_names(exc_info.value)
    assert names[names.index(entries[0]) :][: len(entries)] == entries


def test_host_failure_propagates(monkeypatch):
    monkeypatch.setattr(Vesmira, "Rotamat", types.SimpleNamespace(get_base_units=_boom))
    with pytest.raises(Boom) as exc_info:
        search()
    assert "Vesmira.Vesmira_Optimal_Base_Unit" in traceback_names(exc_info.value)
