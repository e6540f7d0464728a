"""One simulated run: the progression's moves, the stop tests at their
bounds, Python's rounding and types, and bad input."""

import builtins
import contextlib
import math
import types
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import assume, example, given, settings, strategies as st

import Vesmira
from testkit.helpers import traceback_names
from testkit.simulation_fakes import RecordingUnit, ScriptedWheel, WheelExhausted, install_wheel, reference_run
from tools.strategy_rules import STAKE_UNITS, STEPS

W = 7  # a winning number
L = 0  # a losing number
UNITS = dict(zip(STEPS, STAKE_UNITS))


def expected_multipliers(steps):
    """The `units * base_unit` products a run computes when it plays the
    steps steps[:-1] (a win marked by a negative step) and then stakes
    steps[-1]: the first stake, the zero-stake check (4 units) before the
    first spin, then per spin the payout of a win and the next stake."""
    played = [abs(s) for s in steps]
    log = [UNITS[played[0]], 4]
    for raw, step, next_step in zip(steps, played, played[1:]):
        if raw < 0:
            log.append(2 * UNITS[step])
        log.append(UNITS[next_step])
    return log


# Wheel numbers, and the steps played (negative: won) ending with the step
# staked after the last spin.
MOVES = {
    "losses climb to step 7, a loss there restarts": ([L] * 7, [1, 2, 3, 4, 5, 6, 7, 1]),
    "a win at step 1 moves on, a win at step 2 restarts": ([W, W], [-1, -2, 1]),
    "a loss at step 2 moves on": ([L, L, L], [1, 2, 3, 4]),
    "one win among the newest three moves on": ([L, L, W], [1, 2, -3, 4]),
    "two wins among the newest three restart": ([L, L, W, W], [1, 2, -3, -4, 1]),
    "a win at step 5 moves to 6": ([L, L, L, L, W], [1, 2, 3, 4, -5, 6]),
    "a win at step 6 moves back to 5": ([L] * 5 + [W], [1, 2, 3, 4, 5, -6, 5]),
    "a win at step 7 moves back to 6": ([L] * 6 + [W], [1, 2, 3, 4, 5, 6, -7, 6]),
    "after 6 -> 5 a loss climbs again": ([L] * 5 + [W, L, L], [1, 2, 3, 4, 5, -6, 5, 6, 7]),
    "a win restarting at step 5 starts over at step 1": ([L, W, L, L, W, L, W], [1, -2, 1, 2, -3, 4, -5, 1]),
}


@pytest.mark.parametrize("numbers, steps", MOVES.values(), ids=MOVES.keys())
def test_progression_moves(monkeypatch, numbers, steps):
    wheel = install_wheel(monkeypatch, ScriptedWheel(numbers))
    unit = RecordingUnit(1.0)
    with pytest.raises(WheelExhausted):
        Vesmira.Vesmira_Simulator(unit, 1000, 1000, 1000)
    assert wheel.calls == len(numbers)
    assert unit.multipliers == expected_multipliers(steps)


@pytest.mark.parametrize(
    "number, won",
    [
        (1, True),
        (18, True),
        (0, False),
        (19, False),
        (36, False),
        (-1, False),
        (2**70, False),
        (1.0, True),
        (18.0, True),
        (18.5, False),
        (0.5, False),
        (Fraction(35, 2), True),
        (Decimal("18.01"), False),
        (np.int64(18), True),
        (np.float64(19.0), False),
        (True, True),
    ],
)
def test_winning_numbers(monkeypatch, number, won):
    install_wheel(monkeypatch, ScriptedWheel([number]))
    unit = RecordingUnit(1.0)
    with pytest.raises(WheelExhausted):
        Vesmira.Vesmira_Simulator(unit, 1000, 1000, 1000)
    assert unit.multipliers == ([1, 4, 2, 2] if won else [1, 4, 2])


class OrderedNumber:
    """A wheel number that records the comparisons made with it."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __ge__(self, other):  # reflected from `1 <= result`
        self.log.append(("1 <=", other))
        return self.value >= other

    def __le__(self, other):
        self.log.append(("<= 18", other))
        return self.value <= other


@pytest.mark.parametrize(
    "value, expected",
    [
        (0, [("1 <=", 1)]),
        (5, [("1 <=", 1), ("<= 18", 18)]),
        (20, [("1 <=", 1), ("<= 18", 18)]),
    ],
)
def test_wheel_number_compared_as_a_chained_comparison(monkeypatch, value, expected):
    log = []
    install_wheel(monkeypatch, ScriptedWheel([OrderedNumber(value, log)]))
    with pytest.raises(WheelExhausted):
        Vesmira.Vesmira_Simulator(1, 1000, 1000, 1000)
    assert log == expected


# (base_unit, initial_balance, goal, max_loss, wheel numbers, answer)
# Every script is exactly as long as the run: one spin more would raise.
STOPS = {
    "goal 0 spins nothing": (1, 100, 0, 30, [], "yes"),
    "negative goal spins nothing": (1, 100, -5, 30, [], "yes"),
    "first stake above the loss limit": (5, 100, 10, 4.99, [], "no"),
    "balance exactly on floor + stake still bets": (1, 100, 10, 1, [L], "no"),
    "one hundredth below floor + stake stops": (1, 100, 10, 0.99, [], "no"),
    "balance landing exactly on the goal": (1, 100, 1, 30, [W], "yes"),
    "float balance landing exactly on the goal": (0.5, 50.0, 0.5, 20.0, [W], "yes"),
    "0.125 stakes 0.12 but a win pays 0.25": (0.125, 10.0, 0.13, 5.0, [W], "yes"),
    "initial balance rounded first": (1, 100.004, 1, 30, [W], "yes"),
    "goal rounded first": (1, 100, 1.004, 30, [W], "yes"),
    "loss limit rounded first": (1, 100, 10, 0.996, [L], "no"),
    "mixed int and float amounts": (1, 100.0, 2, 30, [W, W], "yes"),
    "ints beyond 64 bits": (10**20, 10**25, 10**20, 10**22, [W], "yes"),
    "large ints landing exactly on the goal": (2**41, 2**50, 2**41, 2**45, [W], "yes"),
    "large floats landing exactly on the goal": (2.0**41, 2.0**50, 2.0**41, 2.0**45, [W], "yes"),
    "large ints exactly on floor + stake": (2**41, 2**50, 2**45, 2**41, [L], "no"),
    "sums that overflow 64 bits": (1, 2**63 - 1, 1, 5, [W], "yes"),
    "int beyond 2**53 against a float": (1, 2**60, 300.5, 30, [W] * 171, "yes"),
}


@pytest.mark.parametrize(
    "base_unit, initial_balance, goal, max_loss, numbers, answer", STOPS.values(), ids=STOPS.keys()
)
def test_stop_tests_and_rounding(monkeypatch, base_unit, initial_balance, goal, max_loss, numbers, answer):
    wheel = install_wheel(monkeypatch, ScriptedWheel(numbers))
    assert Vesmira.Vesmira_Simulator(base_unit, initial_balance, goal, max_loss) == answer
    assert wheel.calls == len(numbers)
    assert reference_run(base_unit, initial_balance, goal, max_loss, ScriptedWheel(numbers)) == (answer, len(numbers))


def test_arguments_by_keyword(monkeypatch):
    install_wheel(monkeypatch, ScriptedWheel([W]))
    assert Vesmira.Vesmira_Simulator(max_loss=30, goal=1, initial_balance=100, base_unit=1) == "yes"


@contextlib.contextmanager
def host_wheel(wheel):
    """install_wheel for hypothesis tests, which cannot use monkeypatch."""
    real = Vesmira.Percentages
    Vesmira.Percentages = types.SimpleNamespace(spin_wheel=wheel)
    try:
        yield wheel
    finally:
        Vesmira.Percentages = real


def run_outcome(run, numbers):
    """(answer or exception type, spins made) of run(wheel) on a scripted wheel."""
    wheel = ScriptedWheel(numbers)
    try:
        return run(wheel), wheel.calls
    except Exception as error:  # noqa: BLE001 - the same failure is expected of both
        return type(error), wheel.calls


def module_run(base_unit, initial_balance, goal, max_loss):
    def run(wheel):
        with host_wheel(wheel):
            return Vesmira.Vesmira_Simulator(base_unit, initial_balance, goal, max_loss)

    return run


def python_run(base_unit, initial_balance, goal, max_loss):
    return lambda wheel: reference_run(base_unit, initial_balance, goal, max_loss, wheel)[0]


amounts = st.one_of(
    st.integers(-50, 3000),
    st.integers(-5000, 300000).map(lambda cents: cents / 100),
    st.integers(0, 3_000_000).map(lambda mills: mills / 1000),
    st.floats(-100, 3000, allow_nan=False),
)
base_units = st.one_of(
    st.integers(1, 50),
    st.integers(1, 5000).map(lambda c: c / 100),
    st.integers(5, 5000).map(lambda m: m / 1000),
    st.floats(0.005, 50),
)
scripts = st.lists(st.sampled_from([0, 1, 5, 12, 18, 19, 25, 36]), max_size=300)


@settings(max_examples=300, deadline=None)
@given(base_units, amounts, amounts, amounts, scripts)
@example(0.125, 10.0, 0.13, 5.0, [W])
@example(2.675, 100, 10, 30, [W, L, L, W, L])
def test_native_run_matches_plain_python(base_unit, initial_balance, goal, max_loss, numbers):
    """Exact ints and floats run natively; the plain-Python run with the
    exported progression functions must answer the same after the same
    number of spins."""
    amounts_ = (base_unit, initial_balance, goal, max_loss)
    assert run_outcome(module_run(*amounts_), numbers) == run_outcome(python_run(*amounts_), numbers)


@settings(max_examples=200, deadline=None)
@given(
    st.sampled_from([2**38, 2**45, 2**51, 2**54, 2**60, 2**70, 1e11, 1e13, 1e15, 1e17]),
    base_units,
    amounts,
    amounts,
    amounts,
    scripts,
)
def test_large_amounts_match_plain_python(scale, base_unit, initial_balance, goal, max_loss, numbers):
    """Amounts beyond what a run in doubles can hold exactly (and ints that
    overflow 64 bits) take the general path; it must answer as Python does."""
    amounts_ = [x * scale for x in (base_unit, initial_balance, goal, max_loss)]
    assert run_outcome(module_run(*amounts_), numbers) == run_outcome(python_run(*amounts_), numbers)


class Boxed:
    """A number type of its own: every operation goes through Python and
    answers a Boxed again, so the module cannot take its native path."""

    def __init__(self, value):
        self.value = value

    @staticmethod
    def _unbox(other):
        return other.value if isinstance(other, Boxed) else other

    def __add__(self, other):
        return Boxed(self.value + self._unbox(other))

    def __radd__(self, other):
        return Boxed(self._unbox(other) + self.value)

    def __sub__(self, other):
        return Boxed(self.value - self._unbox(other))

    def __rsub__(self, other):
        return Boxed(self._unbox(other) - self.value)

    def __mul__(self, other):
        return Boxed(self.value * self._unbox(other))

    def __rmul__(self, other):
        return Boxed(self._unbox(other) * self.value)

    def __round__(self, ndigits):
        return Boxed(round(self.value, ndigits))

    def __lt__(self, other):
        return self.value < self._unbox(other)

    def __le__(self, other):
        return self.value <= self._unbox(other)

    def __gt__(self, other):
        return self.value > self._unbox(other)

    def __ge__(self, other):
        return self.value >= self._unbox(other)

    def __eq__(self, other):
        return self.value == self._unbox(other)


@pytest.mark.parametrize(
    "convert",
    [
        Boxed,
        Decimal,
        Fraction,
        np.float64,
        np.int64,
        lambda x: type("F", (float,), {})(x),
        lambda x: bool(x) if x in (0, 1) else x,
    ],
    ids=["boxed", "Decimal", "Fraction", "numpy float", "numpy int", "float subclass", "bool"],
)
@pytest.mark.parametrize(
    "amounts_", [(1, 100, 10, 30), (0.5, 50.0, 5.0, 20.0), (1, 1000, 200, 500), (0.25, 20, 3.5, 10)]
)
def test_other_number_types_keep_their_own_operators(monkeypatch, convert, amounts_):
    numbers = [int(x) for x in np.random.default_rng(7).integers(0, 37, 3000)]
    converted = [convert(Decimal(str(x)) if convert is Decimal else x) for x in amounts_]
    assert run_outcome(module_run(*converted), numbers) == run_outcome(python_run(*converted), numbers)


def test_rounding_of_other_amounts_uses_the_modules_own_builtin_round(monkeypatch):
    # round is found in the module's builtins at each use: a global named
    # round is not used, and a replaced builtins.round is the one called.
    install_wheel(monkeypatch, ScriptedWheel([1] * 10))
    real_round, rounded = builtins.round, []
    monkeypatch.setattr(
        Vesmira, "round", lambda *args: pytest.fail("the module's global round was used"), raising=False
    )
    monkeypatch.setattr(builtins, "round", lambda *args: rounded.append(args) or real_round(*args))
    assert Vesmira.Vesmira_Simulator(Fraction(1), Fraction(100), Fraction(2), Fraction(50)) == "yes"
    assert (Fraction(100), 2) in rounded and (Fraction(2), 2) in rounded


class Spun(Exception):
    pass


def _spun():
    raise Spun


def near_half_hundredth(pair):
    """The double nearest to (k + 0.5) / 100, moved `steps` doubles away."""
    k, steps = pair
    x = (k + 0.5) / 100
    for _ in range(abs(steps)):
        x = math.nextafter(x, math.copysign(math.inf, steps))
    return x


@settings(max_examples=2000, deadline=None)
@given(
    st.one_of(
        st.floats(allow_nan=False, allow_infinity=False, min_value=-1e15, max_value=1e15),
        st.floats(allow_nan=False, allow_infinity=False),
        # Near the half-way points between hundredths, where rounding is decided.
        st.tuples(st.integers(-(10**9), 10**9), st.integers(-3, 3)).map(near_half_hundredth),
    )
)
@example(0.125)
@example(2.675)
@example(1.005)
@example(0.015)
@example(-0.125)
@example(0.285)
@example(1e-300)
@example(4.5e13 + 0.125)
@example(1e22)
def test_stake_is_pythons_round(x):
    """The first stake of base unit x is round(x, 2) bit for bit. With a
    balance of 0 and a loss limit of py = round(x, 2) the first spin is made
    exactly when stake - py <= 0, that is stake <= py; the same for -x gives
    -stake <= -py (the rounding is symmetric), so stake == py."""
    for value in (x, -x):
        py = round(value, 2)
        assume(round(py, 2) == py and round(4 * value, 2) != 0 and math.isfinite(4 * value))
        with host_wheel(_spun), pytest.raises(Spun):
            Vesmira.Vesmira_Simulator(value, 0, math.inf, py)


ZERO_STAKES = [0, 0.0, 0.001, 0.0012, -0.001, Decimal("0.001"), Fraction(1, 1000)]


@pytest.mark.parametrize("base_unit", ZERO_STAKES, ids=repr)
def test_base_unit_whose_stakes_all_round_to_zero_is_refused(monkeypatch, base_unit):
    wheel = install_wheel(monkeypatch, ScriptedWheel([]))
    with pytest.raises(ValueError, match=r"base_unit .* rounds every stake to 0") as exc_info:
        Vesmira.Vesmira_Simulator(base_unit, 100, 10, 30)
    assert repr(base_unit) in str(exc_info.value)
    assert traceback_names(exc_info.value)[-1] == "Vesmira.Vesmira_Simulator"
    assert wheel.calls == 0


def test_zero_stake_refused_only_when_a_spin_is_due(monkeypatch):
    install_wheel(monkeypatch, ScriptedWheel([]))
    assert Vesmira.Vesmira_Simulator(0, 100, 0, 30) == "yes"


# Amounts that are not numbers, or not finite: an exception or an answer,
# never a crash or a hang.
BAD_AMOUNTS = {
    "text base unit": (("a", 100, 10, 30), TypeError),
    "None balance": ((1, None, 10, 30), TypeError),
    "text goal": ((1, 100, "10", 30), TypeError),
    "list loss limit": ((1, 100, 10, [30]), TypeError),
    "NaN base unit": ((math.nan, 100, 10, 30), "no"),
    "NaN balance": ((1, math.nan, 10, 30), "no"),
    "NaN goal": ((1, 100, math.nan, 30), "no"),
    "NaN loss limit": ((1, 100, 10, math.nan), "no"),
    "infinite balance": ((1, math.inf, 10, 30), "yes"),
    "infinite goal": ((1, 100, math.inf, 30), "no"),
    "minus infinite goal": ((1, 100, -math.inf, 30), "yes"),
    "minus infinite loss limit": ((1, 100, 10, -math.inf), "no"),
    "infinite base unit": ((math.inf, 100, 10, 30), "no"),
    "infinite loss limit": ((1, 100, 10, math.inf), ValueError),
    "infinite Decimal loss limit": ((1, 100, 10, Decimal("Infinity")), ArithmeticError),
    "int too large for a float": ((1, 2**1100, 10, 30.0), OverflowError),
}


@pytest.mark.parametrize("args, expected", BAD_AMOUNTS.values(), ids=BAD_AMOUNTS.keys())
def test_bad_amounts(monkeypatch, args, expected):
    install_wheel(monkeypatch, ScriptedWheel([L] * 50))
    if isinstance(expected, str):
        assert Vesmira.Vesmira_Simulator(*args) == expected
    else:
        with pytest.raises(expected) as exc_info:
            Vesmira.Vesmira_Simulator(*args)
        assert traceback_names(exc_info.value)[-1] == "Vesmira.Vesmira_Simulator"


class Boom(Exception):
    pass


def _raising_wheel():
    raise Boom("wheel broke")


@pytest.mark.parametrize(
    "wheel, error",
    [
        (_raising_wheel, Boom),
        (ScriptedWheel(["seven"]), TypeError),
        (ScriptedWheel([None]), TypeError),
        (ScriptedWheel([1j]), TypeError),
        ("not callable", TypeError),
    ],
)
def test_wheel_failures_propagate(monkeypatch, wheel, error):
    install_wheel(monkeypatch, wheel)
    with pytest.raises(error) as exc_info:
        Vesmira.Vesmira_Simulator(1, 100, 10, 30)
    assert "Vesmira.Vesmira_Simulator" in traceback_names(exc_info.value)


def test_percentages_looked_up_at_each_spin(monkeypatch):
    """Swapping the host module in the middle of a run takes effect at the
    next spin."""
    second = ScriptedWheel([W])

    def first():
        install_wheel(monkeypatch, second)
        return L

    install_wheel(monkeypatch, first)
    assert Vesmira.Vesmira_Simulator(1, 100, 1, 30) == "yes"  # 100 - 1, then - 2 + 4 reaches 101
    assert second.calls == 1


def test_a_wheel_that_replaces_itself_inside_a_nested_run(monkeypatch):
    """A spin whose wheel rebinds Percentages.spin_wheel and runs a whole
    simulation of its own: the nested run spins the new wheel, and so does
    the outer run from its next spin on."""
    second = ScriptedWheel([W] * 10)
    module = host_module("Percentages", None)

    def make_first():
        calls = []

        def first():
            calls.append(1)
            if len(calls) == 3:
                module.spin_wheel = second
                assert Vesmira.Vesmira_Simulator(1, 100, 1, 30) == "yes"  # one win reaches 101
            return L

        return first

    module.spin_wheel = make_first()  # referenced by the module alone
    monkeypatch.setattr(Vesmira, "Percentages", module)
    assert Vesmira.Vesmira_Simulator(1, 100, 2, 30) == "yes"
    numbers = iter([L, L, L] + [W] * 10)
    assert reference_run(1, 100, 2, 30, lambda: next(numbers)) == ("yes", 3 + second.calls - 1)


class MethodHost:
    """spin_wheel as a method of the class, drawing from its instance."""

    def __init__(self, wheel):
        self.wheel = wheel

    def spin_wheel(self):
        return self.wheel()


class LookupCountingHost:
    """Counts every attribute lookup made on it."""

    def __init__(self, wheel):
        object.__setattr__(self, "lookups", 0)
        object.__setattr__(self, "wheel", wheel)

    def __getattribute__(self, name):
        if name == "spin_wheel":
            object.__setattr__(self, "lookups", object.__getattribute__(self, "lookups") + 1)
            return object.__getattribute__(self, "wheel")
        return object.__getattribute__(self, name)


class DynamicHost:
    """Has no spin_wheel of its own; __getattr__ answers it."""

    def __init__(self, wheel):
        self.wheel = wheel

    def __getattr__(self, name):
        if name == "spin_wheel":
            return self.wheel
        raise AttributeError(name)


class LazyModule(types.ModuleType):
    """A module subclass, as a lazily loaded module is."""


def lazy_module(wheel):
    return host_module_of(LazyModule, wheel)


def host_module_of(kind, wheel):
    module = kind("Percentages")
    module.spin_wheel = wheel
    return module


@pytest.mark.parametrize(
    "make_host",
    [MethodHost, LookupCountingHost, DynamicHost, lazy_module],
    ids=["method of a class", "counted lookups", "__getattr__", "module subclass"],
)
def test_any_object_as_percentages(monkeypatch, make_host):
    """Whatever Percentages is, each spin is `Percentages.spin_wheel()` as
    Python makes it: looked up on the object at every spin, then called."""
    numbers = [L, L, W, L, W, W, L, L, L, L, L, L, L, L]
    wheel = ScriptedWheel(numbers)
    host = make_host(wheel)
    monkeypatch.setattr(Vesmira, "Percentages", host)
    assert Vesmira.Vesmira_Simulator(1, 100, 10, 9) == "no"
    reference = install_wheel(monkeypatch, ScriptedWheel(numbers))
    assert Vesmira.Vesmira_Simulator(1, 100, 10, 9) == "no"
    assert wheel.calls == reference.calls > 6
    if make_host is LookupCountingHost:
        assert host.lookups == wheel.calls


@contextlib.contextmanager
def removed(module, name):
    """`name` gone from `module`'s namespace while inside, then back in its
    place. A name deleted and set again (as monkeypatch.delattr undoes it)
    would come back at the end of the namespace, and the module's start-up
    order of names would not be the one its own tests find."""
    namespace = vars(module)
    order = list(namespace)
    value = namespace.pop(name)
    try:
        yield
    finally:
        namespace[name] = value
        for later in order[order.index(name) + 1 :]:
            if later in namespace:
                namespace[later] = namespace.pop(later)


def test_missing_percentages_is_a_name_error():
    with removed(Vesmira, "Percentages"), pytest.raises(NameError):
        Vesmira.Vesmira_Simulator(1, 100, 10, 30)


def host_module(name, wheel):
    module = types.ModuleType(name)
    module.spin_wheel = wheel
    return module


@pytest.mark.parametrize("swap", ["module attribute", "namespace entry", "module class", "attribute deleted"])
def test_wheel_changes_between_spins_are_seen(monkeypatch, swap):
    """Changing what Percentages.spin_wheel names takes effect at the next
    spin, however it is changed, while a run is going on."""
    second = ScriptedWheel([W])

    class Shadowing(types.ModuleType):
        spin_wheel = property(lambda self: second)

    def first():
        if swap == "module attribute":
            module.spin_wheel = second
        elif swap == "namespace entry":
            monkeypatch.setattr(Vesmira, "Percentages", host_module("Percentages", second))
        elif swap == "module class":
            module.__class__ = Shadowing
        else:
            del module.spin_wheel
        return L

    module = host_module("Percentages", ScriptedWheel([L, L, L]))
    monkeypatch.setattr(Vesmira, "Percentages", module)
    assert Vesmira.Vesmira_Simulator(1, 100, 10, 5) == "no"  # three losses from the first wheel
    module.spin_wheel = first
    if swap == "attribute deleted":
        with pytest.raises(AttributeError):
            Vesmira.Vesmira_Simulator(1, 100, 1, 30)
    else:
        assert Vesmira.Vesmira_Simulator(1, 100, 1, 30) == "yes"  # 100 - 1, then - 2 + 4 reaches 101
        assert second.calls == 1
