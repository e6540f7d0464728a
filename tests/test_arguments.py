"""The calling convention: one-argument functions rejected by the
interpreter, every other function bound with fixed TypeError messages, and
one traceback entry per exported function."""

import functools
import gc
import inspect
import itertools
import pathlib
import sys
import traceback
import types
import weakref

import pytest

import Vesmira
from conftest import ROOT
from testkit.helpers import traceback_names
from testkit.live_fakes import FakeHost

R = Vesmira.can_I_reset
TAKES = "can_I_reset() takes exactly 2 positional arguments ({} given)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: R(1), TAKES.format(1)),
        (lambda: R(), TAKES.format(0)),
        (lambda: R(1, [], 3), TAKES.format(3)),
        (lambda: R(step=1), TAKES.format(1)),
        (lambda: R(results_wl=[]), TAKES.format(0)),
        (lambda: R(1, result_wl=[]), TAKES.format(1)),  # misspelt: still the missing one
        (lambda: R(1, [], 3, step=1), TAKES.format(3)),  # too many positionals first
        (lambda: R(1, [], step=1), "can_I_reset() got multiple values for keyword argument 'step'"),
        (lambda: R(1, [], colour="red"), "can_I_reset() got an unexpected keyword argument 'colour'"),
        (lambda: R(step=1, results_wl=[], colour="red"), "can_I_reset() got an unexpected keyword argument 'colour'"),
        (
            lambda: Vesmira.Vesmira_Strategy(1, 2, 3),
            "Vesmira_Strategy() takes exactly 11 positional arguments (3 given)",
        ),
        (
            lambda: Vesmira.Vesmira_Percentage(1, 2, 3, 4, quiet=True, max_loss=1),
            "Vesmira_Percentage() got multiple values for keyword argument 'max_loss'",
        ),
        (
            lambda: Vesmira.colors_bet("c", "t", currency="EUR", balance=1, version=1),
            "colors_bet() takes exactly 6 positional arguments (4 given)",
        ),
    ],
)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert traceback_names(info.value)[-1].startswith("Vesmira.")


def test_keywords_that_are_not_str_are_refused_before_the_call():
    """The interpreter refuses them, as for a function written in Python."""

    def same_rule_in_python(step, results_wl):
        return None

    for function in (R, same_rule_in_python):
        with pytest.raises(TypeError) as info:
            function(1, [], **{1: 2})
        assert str(info.value) == "keywords must be strings"


def test_keywords_bind_in_any_order():
    assert R(results_wl=["L", "W"], step=2) is True
    assert R(2, results_wl=["L", "W"]) is True


class Name(str):
    """A keyword name that is a str subclass."""


def made_at_run_time(text):
    """The same text as a new, not interned str."""
    return "".join(list(text))


@pytest.mark.parametrize("name", [made_at_run_time, Name], ids=["new str", "str subclass"])
def test_keywords_that_are_equal_but_not_the_same_object(name):
    """A keyword matches a parameter by its text, whatever object carries it."""
    assert made_at_run_time("step") is not sys.intern("step")
    assert R(**{name("results_wl"): ["L", "W"], name("step"): 2}) is True
    with pytest.raises(TypeError) as info:
        R(1, [], **{name("step"): 1})
    assert str(info.value) == "can_I_reset() got multiple values for keyword argument 'step'"
    with pytest.raises(TypeError) as info:
        R(1, [], **{name("colour"): 1})
    assert str(info.value) == "can_I_reset() got an unexpected keyword argument 'colour'"


@pytest.mark.parametrize("function", [Vesmira.get_color, Vesmira.bet_amount_per_step, Vesmira.read_data_from_file])
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda f: f(), "takes exactly one argument (0 given)"),
        (lambda f: f(1, 2), "takes exactly one argument (2 given)"),
        (lambda f: f(result=3), "takes no keyword arguments"),
    ],
    ids=["none", "two", "keyword"],
)
def test_one_argument_functions_rejected_by_interpreter(function, call, message):
    with pytest.raises(TypeError) as info:
        call(function)
    # The interpreter's own message (the same on 3.12 and 3.13), raised
    # before the body runs: no entry.
    assert str(info.value) == f"Vesmira.{function.__name__}() {message}"
    assert not any(name.startswith("Vesmira.") for name in traceback_names(info.value))


@pytest.mark.parametrize(
    "function, parameters",
    [
        (Vesmira.get_color, "(result, /)"),
        (Vesmira.bet_amount_per_step, "(step, /)"),
        (Vesmira.read_data_from_file, "(file_path, /)"),
    ],
    ids=["get_color", "bet_amount_per_step", "read_data_from_file"],
)
def test_one_argument_functions_show_their_parameter(function, parameters):
    """inspect.signature (and so help() and the stub checker) sees the
    parameter's own name, whatever the interpreter would make up without it."""
    assert str(inspect.signature(function)) == parameters
    assert function.__doc__ is None


def failing_wheel():
    raise LookupError("no wheel")


@pytest.mark.parametrize(
    "call, error, entry, source, written",
    [
        (
            lambda: Vesmira.read_data_from_file("/nonexistent"),
            FileNotFoundError,
            "Vesmira.read_data_from_file",
            "src/strategy/data_reader.cpp",
            "g.stat",
        ),
        (lambda: R(2, []), IndexError, "Vesmira.can_I_reset", "src/strategy/progression.cpp", "new_int(-1)"),
        # One error, two entries of ours: each shows its own line, the simulated
        # run the failing spin, the estimate the line that runs the simulation.
        (
            lambda: Vesmira.Vesmira_Percentage(1, 100, 10, 30, True),
            LookupError,
            "Vesmira.Vesmira_Percentage",
            "src/strategy/simulator.cpp",
            "with_traceback_entry(glue::entry_name<Vesmira_Simulator_signature>",
        ),
        (
            lambda: Vesmira.Vesmira_Percentage(1, 100, 10, 30, True),
            LookupError,
            "Vesmira.Vesmira_Simulator",
            "src/strategy/simulator.cpp",
            "host::spin_wheel(wheel_)",
        ),
    ],
    ids=["read_data_from_file", "can_I_reset", "Vesmira_Percentage", "Vesmira_Percentage-simulated-run"],
)
def test_traceback_entry_names_the_line_of_the_failing_call(monkeypatch, call, error, entry, source, written):
    """One entry per exported function, naming the project's source file (a
    path relative to the project, whatever folder it was built in) and the
    line where the call that failed is written."""
    monkeypatch.setattr(Vesmira, "Percentages", types.SimpleNamespace(spin_wheel=failing_wheel))
    with pytest.raises(error) as info:
        call()
    frames = [frame for frame in traceback.extract_tb(info.value.__traceback__) if frame.name == entry]
    assert len(frames) == 1
    assert frames[0].filename == source
    lines = (pathlib.Path(ROOT) / source).read_text().splitlines()
    assert written in lines[frames[0].lineno - 1]
    # The raw entry agrees with itself: tools that read the frame (inspect,
    # faulthandler, debuggers) see the same name, file and line.
    tb = info.value.__traceback__
    while tb.tb_frame.f_code.co_name != entry:
        tb = tb.tb_next
    code = tb.tb_frame.f_code
    assert (code.co_filename, tb.tb_lineno, tb.tb_frame.f_lineno) == (source, frames[0].lineno, frames[0].lineno)


def test_exception_from_user_code_keeps_its_own_frames():
    class Boom:
        def __eq__(self, other):
            raise ZeroDivisionError("from __eq__")

    with pytest.raises(ZeroDivisionError) as info:
        Vesmira.get_color(Boom())
    # The entry for the C++ function sits between the caller and __eq__.
    assert traceback_names(info.value)[-2:] == ["Vesmira.get_color", "__eq__"]


# --- bound arguments are held for the whole call ------------------------------------------------


class Held(str):
    """A str that weak references can watch. The garbage collector tracks it,
    so a keyword dict holding one is found through gc.get_referrers."""


class HeldAmount(float):
    """A float that weak references can watch."""


def fresh_keywords(values, watched):
    """A new keyword dict whose values nothing else holds (the caller keeps
    only weak references to them in `watched`)."""
    held = {name: (HeldAmount if isinstance(value, float) else Held)(value) for name, value in values.items()}
    watched.extend(weakref.ref(value) for value in held.values())
    return held


def empty_the_keyword_dict(argument, watched):
    """What a hostile host callback does to the call that called it: empties
    every dict that holds its argument (the call's keyword dict) and
    collects. The call's arguments must all still be alive afterwards."""
    emptied = [d for d in gc.get_referrers(argument) if type(d) is dict and argument in d.values()]
    for d in emptied:
        d.clear()
    gc.collect()
    assert emptied, "the keyword dict was not found"
    assert all(ref() is not None for ref in watched), "an argument was freed during the call"


def strategy_case(monkeypatch, watched, hostile):
    live_host = FakeHost(monkeypatch)
    table = live_host.table(history=[17, 32], spins=["W"])
    if hostile:
        real_max_bets = table.max_bets

        def max_bets(casino, table_name):
            empty_the_keyword_dict(casino, watched)
            return real_max_bets(casino, table_name)

        table.max_bets = max_bets
    keywords = dict(
        casino="Casino",
        table="Table",
        currency="EUR",
        base_unit=0.5,
        initial_balance=100.0,
        goal=0.5,
        max_loss=50.0,
        number="7",
        to_addr="user@example.com",
        version="v2",
        liveStats="",
    )
    Vesmira.Vesmira_Strategy(**fresh_keywords(keywords, watched))
    return live_host.log


def search_case(monkeypatch, watched, hostile):
    monkeypatch.setattr(Vesmira, "Percentages", types.SimpleNamespace(spin_wheel=itertools.cycle([7, 0, 0]).__next__))

    def get_base_units(casino, table, currency):
        if hostile:
            empty_the_keyword_dict(casino, watched)
        return [1, 5]

    monkeypatch.setattr(Vesmira, "Rotamat", types.SimpleNamespace(get_base_units=get_base_units))
    keywords = dict(casino="Casino", table="Table", currency="EUR", initial_balance=100.0, goal=10.0, max_loss=30.0)
    return Vesmira.Vesmira_Optimal_Base_Unit(**fresh_keywords(keywords, watched))


@pytest.mark.parametrize("case", [strategy_case, search_case])
def test_bound_arguments_outlive_an_emptied_keyword_dict(monkeypatch, case):
    expected = case(monkeypatch, [], hostile=False)
    watched = []
    assert case(monkeypatch, watched, hostile=True) == expected
    assert watched


# --- arguments lent by functools.partial, whose tuple the host empties mid-call --------------------


class Freed:
    """Notes in `freed` when it goes; the calls check that none has gone."""

    freed = []

    def __del__(self):
        Freed.freed.append(type(self).__name__)


class Casino(Freed, str):
    pass


class Amount(Freed, float):
    pass


class Step(Freed):
    """Equal to nothing and within no range, asked by its own operators."""

    def __eq__(self, other):
        drop_the_partials_arguments()
        return False

    __ge__ = __gt__ = __le__ = __eq__
    __hash__ = object.__hash__


calling = []  # the partial being called


def drop_the_partials_arguments():
    call = calling[-1]
    call.__setstate__((call.func, (), None, None))
    gc.collect()
    assert not Freed.freed, f"{Freed.freed} freed during the call"


def host_answer(answer):
    def step(*args):
        drop_the_partials_arguments()
        return answer

    return step


@pytest.mark.parametrize(
    "function, args, host, expected",
    [
        pytest.param(
            Vesmira.colors_bet,
            lambda: (Casino("Casino"), Casino("Table"), "EUR", 100, 100, "v2"),
            {"Rotamat": types.SimpleNamespace(result_check=host_answer(17))},
            ["black", "red", "red", "red"],
            id="colors_bet",
        ),
        pytest.param(Vesmira.get_color, lambda: (Step(),), {}, 0, id="get_color"),
        pytest.param(Vesmira.bet_amount_per_step, lambda: (Step(),), {}, None, id="bet_amount_per_step"),
        pytest.param(Vesmira.can_I_reset, lambda: (Step(), ["W", "L"]), {}, None, id="can_I_reset"),
        pytest.param(
            Vesmira.Vesmira_Simulator,
            lambda: (Amount(1), 100, 2, 2),
            {"Percentages": types.SimpleNamespace(spin_wheel=host_answer(7))},
            "yes",
            id="Vesmira_Simulator",
        ),
    ],
)
def test_arguments_lent_by_a_partial_outlive_the_host_emptying_it(monkeypatch, function, args, host, expected):
    for name, value in host.items():
        monkeypatch.setattr(Vesmira, name, value)
    Freed.freed.clear()
    calling.append(functools.partial(function, *args()))
    try:
        assert calling[-1]() == expected
    finally:
        calling.pop()
    gc.collect()
    assert Freed.freed, "the arguments were never released"
