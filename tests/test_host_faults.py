"""Host fault injection: a host that fails at its k-th call, for every k of a
scripted run. The exception reaches the caller unchanged with the function's
traceback entry, the calls before it stay done, and nothing after it is
called (no report after a failed save, no window run after a failed e-mail)."""

import pytest

import Vesmira
from testkit.helpers import traceback_names
from testkit.live_fakes import CallLog, FakeHost


class InjectedFault(Exception):
    pass


class FaultyLog(CallLog):
    """Fails at the k-th recorded call, before the call does anything."""

    fail_at = None

    def add(self, name, *args, **kwargs):
        if self.fail_at is not None and len(self) + 1 == self.fail_at:
            self.fault = InjectedFault(f"call {self.fail_at}: {name}")
            raise self.fault
        super().add(name, *args, **kwargs)


def faulty_host(monkeypatch, fail_at, script):
    host = FakeHost(monkeypatch)
    log = FaultyLog()
    log.fail_at = fail_at
    for fake in (host.time, host.pyautogui, host.live_graph, Vesmira.datetime):
        fake.log = log
    host.log = log
    host.table(**script)
    return host


LIVE_SCRIPT = dict(
    light=[True, False], spins=["L", "W", "L", "L", "W", 0, "W"] + ["W"] * 40, history=[0, 17, 32], closed=[False, True]
)


def live_run():
    Vesmira.Vesmira_Strategy("Casino", "Table", "EUR", 1, 100, 6, 20, None, "to@example.com", "v", True)


def colour_plan():
    return Vesmira.colors_bet("Casino", "Table", "EUR", 100, 100, "v")


@pytest.mark.parametrize(
    "scripted_call, script",
    [
        (live_run, LIVE_SCRIPT),
        (colour_plan, dict(history=[0, 0, 8], spins=[0, 21, 5, 9, 11])),
    ],
)
def test_fault_at_every_host_call(monkeypatch, scripted_call, script):
    with monkeypatch.context() as patch:
        clean = faulty_host(patch, None, {k: list(v) for k, v in script.items()})
        scripted_call()
        full_log = list(clean.log)
    assert len(full_log) > 20
    entry = "Vesmira." + ("Vesmira_Strategy" if scripted_call is live_run else "colors_bet")
    for k in range(1, len(full_log) + 1):
        with monkeypatch.context() as patch:
            host = faulty_host(patch, k, {key: list(v) for key, v in script.items()})
            with pytest.raises(InjectedFault) as info:
                scripted_call()
            assert info.value is host.log.fault
            assert entry in traceback_names(info.value)
            # The calls before the fault were made, in order; none after it.
            assert list(host.log) == full_log[: k - 1]


class FaultyWheel:
    """A wheel that answers from its script and fails at its k-th spin."""

    def __init__(self, numbers, fail_at):
        self.numbers = list(numbers)
        self.fail_at = fail_at
        self.spins = 0

    def spin_wheel(self):
        self.spins += 1
        if self.spins == self.fail_at:
            self.fault = InjectedFault(f"spin {self.spins}")
            raise self.fault
        return self.numbers[(self.spins - 1) % len(self.numbers)]


class FaultyChips:
    def __init__(self, fail):
        self.fail = fail
        self.calls = 0

    def get_base_units(self, casino, table, currency):
        self.calls += 1
        if self.fail:
            self.fault = InjectedFault("get_base_units")
            raise self.fault
        return [1, 2, 5]


SIMULATED_RUN = [20, 20, 20, 1, 20, 5, 5, 0, 1, 1, 1, 1, 1, 1, 1, 1]


def test_simulator_fault_at_every_spin(monkeypatch):
    clean = FaultyWheel(SIMULATED_RUN, fail_at=None)
    monkeypatch.setattr(Vesmira, "Percentages", clean)
    Vesmira.Vesmira_Simulator(1, 100, 6, 30)
    assert 10 < clean.spins < len(SIMULATED_RUN)
    for k in range(1, clean.spins + 1):
        wheel = FaultyWheel(SIMULATED_RUN, fail_at=k)
        monkeypatch.setattr(Vesmira, "Percentages", wheel)
        with pytest.raises(InjectedFault) as info:
            Vesmira.Vesmira_Simulator(1, 100, 6, 30)
        assert info.value is wheel.fault and wheel.spins == k  # no spin after the fault
        assert "Vesmira.Vesmira_Simulator" in traceback_names(info.value)


@pytest.mark.parametrize("fail_chips, fail_at_spin", [(True, None), (False, 1), (False, 5000), (False, 30000)])
def test_search_fault(monkeypatch, capsys, fail_chips, fail_at_spin):
    chips = FaultyChips(fail_chips)
    wheel = FaultyWheel(SIMULATED_RUN, fail_at=fail_at_spin)
    monkeypatch.setattr(Vesmira, "Rotamat", chips)
    monkeypatch.setattr(Vesmira, "Percentages", wheel)
    with pytest.raises(InjectedFault) as info:
        Vesmira.Vesmira_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 6, 30)
    assert info.value is (chips.fault if fail_chips else wheel.fault)
    assert "Vesmira.Vesmira_Optimal_Base_Unit" in traceback_names(info.value)
    assert wheel.spins == (0 if fail_chips else fail_at_spin)
    assert capsys.readouterr().out == "Please wait while calculating the optimal base unit ...\n"
