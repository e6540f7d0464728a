"""Scripted host wheels and a plain-Python run of the simulator, for the
offline analysis tests."""

import itertools
import types

import Vesmira
from tools.plain_simulator import simulate_run


class WheelExhausted(LookupError):
    """A scripted wheel was asked for more numbers than its script holds."""


class ScriptedWheel:
    """Answers the numbers of its script in order, then raises, so that a run
    that spins more than expected fails instead of hanging."""

    def __init__(self, numbers):
        self.numbers = list(numbers)
        self.calls = 0

    def __call__(self):
        if self.calls >= len(self.numbers):
            raise WheelExhausted(f"scripted wheel ran out after {self.calls} spins")
        number = self.numbers[self.calls]
        self.calls += 1
        return number


class CyclingWheel:
    """Repeats its script forever (for the 10000 runs of an estimate)."""

    def __init__(self, numbers):
        self._next = itertools.cycle(numbers).__next__
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self._next()


def install_wheel(monkeypatch, wheel):
    """Makes `wheel` the host's Percentages.spin_wheel as Vesmira sees it."""
    monkeypatch.setattr(Vesmira, "Percentages", types.SimpleNamespace(spin_wheel=wheel))
    return wheel


class RecordingUnit:
    """A base unit that records every `units * base_unit` the run computes
    (the stake multipliers, and twice them for payouts) and otherwise acts as
    the float it wraps."""

    def __init__(self, value):
        self.value = value
        self.multipliers = []

    def __rmul__(self, units):
        self.multipliers.append(units)
        return units * self.value

    def __round__(self, ndigits):
        return round(self.value, ndigits)

    def __repr__(self):
        return f"RecordingUnit({self.value!r})"


def reference_run(base_unit, initial_balance, goal, max_loss, spin_wheel):
    """One run of the plain-Python simulator with the module's exported
    progression functions; answers ("yes" or "no", number of spins)."""
    return simulate_run(base_unit, initial_balance, goal, max_loss, spin_wheel, rules=Vesmira)
