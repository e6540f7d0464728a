"""Property-based fuzzing of the exported functions with arbitrary argument
objects: each call gives the defined answer (checked against a plain Python
rendering of the rules) or raises a Python exception carrying the function's
traceback entry; never a crash."""

import types

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Vesmira
from tools import strategy_rules
from testkit.helpers import traceback_names
from testkit.odd_values import anything, numbers

FUZZ = settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def outcome(function, *args, **kwargs):
    """(value, None) or (None, exception) of one call."""
    try:
        return function(*args, **kwargs), None
    except Exception as error:  # noqa: BLE001 - every ordinary exception is an outcome
        return None, error


def assert_same_outcome(native, reference, entry):
    value, error = native
    expected, expected_error = reference
    if expected_error is not None:
        assert type(error) is type(expected_error), (error, expected_error)
        names = traceback_names(error)
        assert entry in names
    else:
        assert error is None, error
        assert value == expected and type(value) is type(expected)


@FUZZ
@given(anything)
def test_get_color(value):
    assert_same_outcome(
        outcome(Vesmira.get_color, value), outcome(strategy_rules.get_color, value), "Vesmira.get_color"
    )


@FUZZ
@given(anything)
def test_bet_amount_per_step(value):
    assert_same_outcome(
        outcome(Vesmira.bet_amount_per_step, value),
        outcome(strategy_rules.bet_amount_per_step, value),
        "Vesmira.bet_amount_per_step",
    )


@FUZZ
@given(st.one_of(numbers, anything), anything)
def test_can_i_reset(step, results_wl):
    assert_same_outcome(
        outcome(Vesmira.can_I_reset, step, results_wl),
        outcome(strategy_rules.can_I_reset, step, results_wl),
        "Vesmira.can_I_reset",
    )


keywords = st.dictionaries(
    st.one_of(st.sampled_from(["step", "results_wl", "stepp", "quiet", "base_unit", ""]), st.text(max_size=3)),
    anything,
    max_size=4,
)


@FUZZ
@given(
    st.lists(anything, max_size=13),
    keywords,
    st.sampled_from(
        [
            "can_I_reset",
            "colors_bet",
            "Vesmira_Strategy",
            "Vesmira_Simulator",
            "Vesmira_Percentage",
            "Vesmira_Optimal_Base_Unit",
        ]
    ),
)
def test_binding_never_crashes(args, kwargs, name):
    function = getattr(Vesmira, name)
    # Only calls that fail to bind run here: the bodies are fuzzed on their own.
    params = {
        "can_I_reset": 2,
        "colors_bet": 6,
        "Vesmira_Strategy": 11,
        "Vesmira_Simulator": 4,
        "Vesmira_Percentage": 5,
        "Vesmira_Optimal_Base_Unit": 6,
    }[name]
    if len(args) + len(kwargs) == params:
        args = args + [None]
    value, error = outcome(function, *args, **kwargs)
    assert isinstance(error, TypeError), (value, error)
    assert traceback_names(error)[-1] == "Vesmira." + name


@FUZZ
@given(st.dictionaries(st.one_of(st.integers(), st.none(), st.binary(max_size=2)), anything, min_size=1, max_size=3))
def test_non_string_keywords(kwargs):
    # Refused by the interpreter before the call, as for a Python function.
    with pytest.raises(TypeError) as info:
        Vesmira.can_I_reset(1, [], **kwargs)
    assert str(info.value) == "keywords must be strings"


@FUZZ
@given(anything, anything, anything)
def test_installer_function(file_path, code_to_add, target_line):
    import Add_strategy_Vesmira

    # Paths point nowhere real; an int would be taken as an open file
    # descriptor of this process (the test runner's own), so none is passed.
    if isinstance(file_path, (str, bytes, int)):
        file_path = "/nonexistent/" + repr(file_path)
    value, error = outcome(Add_strategy_Vesmira.add_code_after_line, file_path, code_to_add, target_line)
    assert error is None and value is None


class FakeOs:
    """Stands in for os in the live run: the refusal path must not end the
    test process."""

    class Exit(BaseException):
        pass

    def _exit(self, status):
        raise self.Exit(status)


@pytest.fixture
def bounded_host(monkeypatch):
    from testkit.live_fakes import FakeHost

    host = FakeHost(monkeypatch)
    monkeypatch.setattr(Vesmira, "os", FakeOs())
    return host


table_numbers = st.one_of(st.integers(min_value=0, max_value=36), anything)


@settings(
    max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture]
)
@given(
    st.lists(table_numbers, min_size=2, max_size=6),
    st.lists(table_numbers, max_size=6),
    st.lists(anything, max_size=6),
    anything,
    anything,
)
def test_colors_bet(bounded_host, history, spins, base_units, balance, version):
    bounded_host.log.clear()
    bounded_host.table(history=history, spins=spins, base_units=base_units)
    value, error = outcome(Vesmira.colors_bet, "Casino", "Table", "EUR", balance, 100, version)
    if error is None:
        assert value is None or (isinstance(value, list) and len(value) == 4 and set(value) <= {"red", "black"})
    else:
        assert "Vesmira.colors_bet" in traceback_names(error)


amounts = st.one_of(st.integers(min_value=-5, max_value=200), st.floats(min_value=-5, max_value=200), numbers, anything)


@settings(
    max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture]
)
@given(
    amounts,
    amounts,
    amounts,
    amounts,
    st.lists(st.sampled_from(["W", "L", 0, 17]), max_size=30),
    st.one_of(st.none(), st.lists(anything, min_size=7, max_size=8), st.lists(anything, max_size=3)),
    anything,
)
def test_live_run(bounded_host, base_unit, initial_balance, goal, max_loss, spins, max_bets, live_stats):
    bounded_host.log.clear()
    bounded_host.table(history=[17, 32], spins=spins, **({} if max_bets is None else {"max_bets": max_bets}))
    value, error = outcome(
        Vesmira.Vesmira_Strategy,
        "Casino",
        "Table",
        "EUR",
        base_unit,
        initial_balance,
        goal,
        max_loss,
        None,
        "to@example.com",
        "v",
        live_stats,
    )
    if error is None:
        assert value is None
        # A run that ended on its own has been saved and reported.
        assert "Rotamat.send_email" in bounded_host.log.names()
    else:
        assert "Vesmira.Vesmira_Strategy" in traceback_names(error)
        assert "Rotamat.send_email" not in bounded_host.log.names()


class BoundedWheel:
    """Answers its numbers in a cycle and raises after a bounded number of
    spins, so that no example can hang."""

    class Exhausted(Exception):
        pass

    def __init__(self, numbers, limit=20000):
        self.numbers = numbers
        self.limit = limit
        self.spins = 0

    def spin_wheel(self):
        if self.spins >= self.limit:
            raise self.Exhausted
        self.spins += 1
        return self.numbers[self.spins % len(self.numbers)]


wheel_numbers = st.lists(
    st.one_of(st.integers(min_value=0, max_value=36), st.integers(min_value=0, max_value=36), anything),
    min_size=1,
    max_size=8,
)


def assert_defined_or_entry(value, error, entries, answers):
    if error is None:
        assert value in answers, value
    else:
        names = traceback_names(error)
        assert any(entry in names for entry in entries), names


@FUZZ
@given(amounts, amounts, amounts, amounts, wheel_numbers)
def test_simulator(base_unit, initial_balance, goal, max_loss, numbers):
    saved = Vesmira.Percentages
    Vesmira.Percentages = BoundedWheel(numbers)
    try:
        value, error = outcome(Vesmira.Vesmira_Simulator, base_unit, initial_balance, goal, max_loss)
    finally:
        Vesmira.Percentages = saved
    assert_defined_or_entry(value, error, ["Vesmira.Vesmira_Simulator"], ("yes", "no"))


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(amounts, amounts, amounts, st.lists(anything, max_size=4), wheel_numbers, anything)
def test_percentage_and_search(initial_balance, goal, max_loss, chips, numbers, quiet):
    saved = Vesmira.Percentages, Vesmira.Rotamat
    Vesmira.Percentages = BoundedWheel(numbers, limit=3000)
    Vesmira.Rotamat = types.SimpleNamespace(get_base_units=lambda casino, table, currency: chips)
    try:
        percentage = outcome(Vesmira.Vesmira_Percentage, 1, initial_balance, goal, max_loss, quiet)
        Vesmira.Percentages.spins = 0
        search = outcome(Vesmira.Vesmira_Optimal_Base_Unit, "Casino", "Table", "EUR", initial_balance, goal, max_loss)
    finally:
        Vesmira.Percentages, Vesmira.Rotamat = saved
    value, error = percentage
    if error is None:
        assert isinstance(value, float) and 0.0 <= value <= 100.0
    else:
        assert "Vesmira.Vesmira_Percentage" in traceback_names(error)
    value, error = search
    if error is None:
        assert isinstance(value, tuple) and len(value) == 2 and any(value[0] is chip for chip in chips)
        assert isinstance(value[1], float) and 0.0 <= value[1] <= 100.0
    else:
        assert "Vesmira.Vesmira_Optimal_Base_Unit" in traceback_names(error)
