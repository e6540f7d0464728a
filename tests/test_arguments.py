"""The calling convention: one-argument functions rejected by the
interpreter, every other function bound with fixed TypeError messages, and
one traceback entry per exported function."""
import sys

import pytest

import Vesmira
from helpers import traceback_names

R = Vesmira.can_I_reset
TAKES = "can_I_reset() takes exactly 2 positional arguments ({} given)"


@pytest.mark.parametrize("call, message", [
    (lambda: R(1), TAKES.format(1)),
    (lambda: R(), TAKES.format(0)),
    (lambda: R(1, [], 3), TAKES.format(3)),
    (lambda: R(step=1), TAKES.format(1)),
    (lambda: R(results_wl=[]), TAKES.format(0)),
    (lambda: R(1, result_wl=[]), TAKES.format(1)),            # misspelt: still the missing one
    (lambda: R(1, [], 3, step=1), TAKES.format(3)),           # too many positionals first
    (lambda: R(1, [], step=1), "can_I_reset() got multiple values for keyword argument 'step'"),
    (lambda: R(1, [], colour="red"), "can_I_reset() got an unexpected keyword argument 'colour'"),
    (lambda: R(step=1, results_wl=[], colour="red"),
     "can_I_reset() got an unexpected keyword argument 'colour'"),
    (lambda: R(1, [], **{1: 2}), "can_I_reset() keywords must be strings"),
    (lambda: Vesmira.Vesmira_Strategy(1, 2, 3),
     "Vesmira_Strategy() takes exactly 11 positional arguments (3 given)"),
    (lambda: Vesmira.Vesmira_Percentage(1, 2, 3, 4, quiet=True, max_loss=1),
     "Vesmira_Percentage() got multiple values for keyword argument 'max_loss'"),
    (lambda: Vesmira.colors_bet("c", "t", currency="EUR", balance=1, version=1),
     "colors_bet() takes exactly 6 positional arguments (4 given)"),
])
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert traceback_names(info.value)[-1].startswith("Vesmira.")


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


@pytest.mark.parametrize("function", [Vesmira.get_color, Vesmira.bet_amount_per_step,
                                      Vesmira.read_data_from_file])
@pytest.mark.parametrize("call", [lambda f: f(), lambda f: f(1, 2), lambda f: f(result=3)])
def test_one_argument_functions_rejected_by_interpreter(function, call):
    with pytest.raises(TypeError) as info:
        call(function)
    # The interpreter's own message, raised before the body runs: no entry.
    assert function.__name__ + "()" in str(info.value)
    assert not any(name.startswith("Vesmira.") for name in traceback_names(info.value))


def test_traceback_entry_shows_cpp_source():
    with pytest.raises(IndexError) as info:
        R(2, [])
    frames = __import__("traceback").extract_tb(info.value.__traceback__)
    assert [frame.name for frame in frames].count("Vesmira.can_I_reset") == 1
    assert frames[-1].name == "Vesmira.can_I_reset"
    assert frames[-1].filename.endswith(".cpp") and frames[-1].lineno > 0


def test_exception_from_user_code_keeps_its_own_frames():
    class Boom:
        def __eq__(self, other):
            raise ZeroDivisionError("from __eq__")

    with pytest.raises(ZeroDivisionError) as info:
        Vesmira.get_color(Boom())
    # The entry for the C++ function sits between the caller and __eq__.
    assert traceback_names(info.value)[-2:] == ["Vesmira.get_color", "__eq__"]
