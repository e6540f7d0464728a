"""Reference and memory leak checks of the offline analysis: a simulated run,
the percentage and the search called many times on their success and error
paths, native and general amounts alike."""

import gc
import sys
import types
from decimal import Decimal

import pytest

import Vesmira
from testkit.helpers import growth, swallow
from testkit.simulation_fakes import CyclingWheel

BIG = 10**40
DEC = Decimal("0.5")
FLOAT = 50.25
W, L = 7, 0


def raising_wheel():
    raise RuntimeError("wheel broke")


# Every wheel here ends every run: all wins reach the goal, all losses the
# loss limit.
RUNS = {
    "int amounts, wins": ((1, 100, 10, 30), [W]),
    "int amounts, losses": ((1, 100, 10, 30), [L]),
    "float amounts, wins": ((0.5, FLOAT, 5.0, 20.0), [W]),
    "float amounts, losses": ((0.5, FLOAT, 5.0, 20.0), [L]),
    "Decimal and big int amounts": ((DEC, BIG, 10, 30), [W]),
    "wheel answering floats": ((1, 100, 10, 30), [20.5]),
    "wheel raising": ((1, 100, 10, 30), None),
    "wheel answering text": ((1, 100, 10, 30), ["x"]),
    "amount that is text": (("a", 100, 10, 30), [W]),
    "zero-stake base unit": ((0.001, 100, 10, 30), [W]),
}


@pytest.mark.parametrize("amounts, numbers", RUNS.values(), ids=RUNS.keys())
def test_simulator(monkeypatch, amounts, numbers):
    wheel = raising_wheel if numbers is None else CyclingWheel(numbers)
    module = types.ModuleType("Percentages")
    module.spin_wheel = wheel
    monkeypatch.setattr(Vesmira, "Percentages", module)
    call = swallow(Vesmira.Vesmira_Simulator, *amounts)
    call()  # the module remembers the wheel from here on: one reference
    gc.collect()
    watched = [*amounts, wheel]
    counts = [sys.getrefcount(obj) for obj in watched]
    loops = 3000
    assert growth(call, loops) < loops // 20
    assert [sys.getrefcount(obj) for obj in watched] == counts


class Discard:
    """Standard output that keeps nothing (a capture buffer would grow)."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def test_percentage_and_search(monkeypatch):
    monkeypatch.setattr(sys, "stdout", Discard())
    monkeypatch.setattr(Vesmira, "Percentages", types.SimpleNamespace(spin_wheel=CyclingWheel([L])))
    chips = [1, 2.5, BIG, DEC]
    monkeypatch.setattr(Vesmira, "Rotamat", types.SimpleNamespace(get_base_units=lambda *args: chips))
    # Losses only: one spin per run, then too little is left for the next stake.
    calls = [
        swallow(Vesmira.Vesmira_Percentage, 1, 100, 1, 1, True),
        swallow(Vesmira.Vesmira_Optimal_Base_Unit, "c", "t", "EUR", 100, 1, 1),
    ]
    gc.collect()
    watched = [chips, DEC, BIG]
    counts = [sys.getrefcount(obj) for obj in watched]
    for call in calls:
        assert growth(call, 100) < 50  # a leak per call would show 100, per run a million
    assert [sys.getrefcount(obj) for obj in watched] == counts
