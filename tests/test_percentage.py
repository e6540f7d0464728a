"""The success percentage over 10000 simulated runs."""

import ctypes
import itertools
import random
import signal
import types

import pytest

import Vesmira
from testkit.helpers import traceback_names
from testkit.simulation_fakes import CyclingWheel, ScriptedWheel, install_wheel, reference_run

MESSAGE = "Please wait while calculating the probability ...\n"
W, L = 7, 0

# With a balance of 100, a goal of 1 and a loss limit of 1, a run makes
# exactly one spin: a win reaches 101, a loss leaves 99, below floor + stake.
ONE_SPIN_RUN = (1, 100, 1, 1)


@pytest.mark.parametrize("wins, expected", [(0, 0.0), (1, 0.01), (625, 6.25), (3333, 33.33), (10000, 100.0)])
def test_share_of_runs_reaching_the_goal(monkeypatch, wins, expected):
    wheel = install_wheel(monkeypatch, CyclingWheel([W] * wins + [L] * (10000 - wins)))
    percentage = Vesmira.Vesmira_Percentage(*ONE_SPIN_RUN, True)
    assert type(percentage) is float
    assert percentage == expected
    assert wheel.calls == 10000


@pytest.mark.parametrize(
    "amounts, expected",
    [
        ((1, 100, 0, 30), 100.0),  # goal 0: every run answers yes without a spin
        ((1, 100, -3, 30), 100.0),
        ((5, 100, 10, 4), 0.0),  # first stake above the loss limit
    ],
)
def test_runs_without_spins(monkeypatch, amounts, expected):
    install_wheel(monkeypatch, ScriptedWheel([]))
    percentage = Vesmira.Vesmira_Percentage(*amounts, quiet=True)
    assert type(percentage) is float and percentage == expected


@pytest.mark.parametrize(
    "quiet, printed",
    [
        (True, ""),
        (1, ""),
        ("yes", ""),
        ([0], ""),
        (False, MESSAGE),
        (0, MESSAGE),
        (None, MESSAGE),
        ("", MESSAGE),
    ],
)
def test_quiet(monkeypatch, capsys, quiet, printed):
    install_wheel(monkeypatch, ScriptedWheel([]))
    Vesmira.Vesmira_Percentage(1, 100, 0, 30, quiet)
    assert capsys.readouterr().out == printed


class Boom(Exception):
    pass


def test_failure_ends_the_estimate_after_the_message(monkeypatch, capsys):
    wheel = install_wheel(monkeypatch, CyclingWheel([W, W, W, "x"]))
    with pytest.raises(TypeError) as exc_info:
        Vesmira.Vesmira_Percentage(*ONE_SPIN_RUN, False)
    assert wheel.calls == 4
    assert capsys.readouterr().out == MESSAGE
    names = traceback_names(exc_info.value)
    assert names[-2:] == ["Vesmira.Vesmira_Percentage", "Vesmira.Vesmira_Simulator"]


def test_zero_stake_base_unit_propagates(monkeypatch):
    install_wheel(monkeypatch, ScriptedWheel([]))
    with pytest.raises(ValueError, match="rounds every stake to 0"):
        Vesmira.Vesmira_Percentage(0.001, 100, 10, 30, True)


def test_message_goes_through_print(monkeypatch):
    printed = []
    monkeypatch.setattr(Vesmira, "print", lambda *args: printed.append(args), raising=False)
    install_wheel(monkeypatch, ScriptedWheel([]))
    Vesmira.Vesmira_Percentage(1, 100, 0, 30, False)
    assert printed == [("Please wait while calculating the probability ...",)]


@pytest.mark.parametrize("amounts", [(1, 100, 10, 30), (0.5, 50.0, 5.0, 20.0), (2, 40.5, 7.25, 12.3)])
def test_uniform_wheel_matches_plain_python(monkeypatch, amounts):
    """With the same seeded uniform wheel, the estimate equals the one made
    by plain Python runs, to the last run."""
    seed = 20251216
    reference = random.Random(seed)
    spin = lambda: reference.randint(0, 36)  # noqa: E731
    successes = sum(reference_run(*amounts, spin)[0] == "yes" for _ in range(10000))
    expected = round(successes * 100 / 10000, 2)

    wheel = random.Random(seed)
    install_wheel(monkeypatch, lambda: wheel.randint(0, 36))
    assert Vesmira.Vesmira_Percentage(*amounts, True) == expected
    assert wheel.getstate() == reference.getstate()


class Alarm(Exception):
    pass


@pytest.mark.alone
@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer signal (SIGALRM) on Windows")
def test_long_estimate_with_a_c_level_wheel_stays_interruptible(monkeypatch):
    """A wheel that never runs Python code still lets a signal handler run
    (and its exception end the estimate) within a few thousand spins."""
    import itertools

    numbers = [random.Random(3).randint(0, 36) for _ in range(1001)]
    install_wheel(monkeypatch, itertools.cycle(numbers).__next__)

    def on_alarm(signum, frame):
        raise Alarm

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(Alarm) as exc_info:
            Vesmira.Vesmira_Percentage(1, 1000, 200, 500, True)  # seconds of spinning
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # Raised inside the estimate, not after it returned.
    names = traceback_names(exc_info.value)
    assert "Vesmira.Vesmira_Percentage" in names


# --- the host's wheel is not kept beyond the call that uses it -----------------------------------


class RecordedWheel:
    """A wheel whose release is recorded; `replace_after` spins, it puts a new
    wheel in its place in the host module (as a host that reloads its wheel)."""

    def __init__(self, host, log, number=0, replace_after=None):
        self.host, self.log, self.number, self.replace_after = host, log, number, replace_after
        self.numbers = itertools.cycle([7, 20, 3, 0])
        self.spins = 0

    def __call__(self):
        self.spins += 1
        if self.spins == self.replace_after:
            self.log.append(("replaced", self.number))
            self.host.spin_wheel = RecordedWheel(self.host, self.log, self.number + 1, self.replace_after)
        return next(self.numbers)

    def __del__(self):
        self.log.append(("released", self.number))


def module_host(monkeypatch):
    host = types.ModuleType("Percentages")
    monkeypatch.setattr(Vesmira, "Percentages", host)
    return host


def test_last_wheel_released_when_the_host_drops_it(monkeypatch):
    host, log = module_host(monkeypatch), []
    host.spin_wheel = RecordedWheel(host, log)
    Vesmira.Vesmira_Percentage(1, 100, 10, 30, True)
    del host.spin_wheel
    assert log == [("released", 0)]


def test_replaced_wheel_released_when_its_spin_returns(monkeypatch):
    host, log = module_host(monkeypatch), []
    host.spin_wheel = RecordedWheel(host, log, replace_after=1000)
    Vesmira.Vesmira_Percentage(1, 100, 10, 30, True)
    replaced = sum(1 for event in log if event[0] == "replaced")
    assert replaced > 2
    # Each wheel goes as soon as the spin that replaced it has returned.
    assert log[:4] == [("replaced", 0), ("released", 0), ("replaced", 1), ("released", 1)]
    del host.spin_wheel
    assert log[-1] == ("released", replaced)


# --- a dict watcher of the host's that spins while the wheel is being replaced ----------------------


class ReportingWatcher:
    """A C-level dict watcher registered after the module's (watchers run in
    the order they were registered, each before the dict changes): on a
    change to the watched dict, it runs a simulation."""

    Callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, dict_, on_change):
        self.callback = self.Callback(lambda event, changed, key, new_value: (on_change(), 0)[1])
        add, watch = ctypes.pythonapi.PyDict_AddWatcher, ctypes.pythonapi.PyDict_Watch
        add.argtypes, add.restype = [self.Callback], ctypes.c_int
        watch.argtypes, watch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int
        self.id = add(self.callback)
        assert self.id >= 0 and watch(self.id, dict_) == 0

    def close(self):
        clear = ctypes.pythonapi.PyDict_ClearWatcher
        clear.argtypes, clear.restype = [ctypes.c_int], ctypes.c_int
        clear(self.id)


@pytest.mark.parametrize("old_wheel_kept", [True, False], ids=["old-wheel-kept-alive", "old-wheel-freed"])
def test_wheel_looked_up_by_a_later_watcher_during_its_replacement_is_not_kept(monkeypatch, old_wheel_kept):
    host = module_host(monkeypatch)
    spun = []

    def winning():
        spun.append("old")
        return 7

    def losing():
        spun.append("new")
        return 0

    host.spin_wheel = winning
    kept = [winning] if old_wheel_kept else []
    del winning
    assert Vesmira.Vesmira_Simulator(1, 100, 2, 2) == "yes"  # the module's watcher is registered now
    during_the_change = []
    watcher = ReportingWatcher(host.__dict__, lambda: during_the_change.append(Vesmira.Vesmira_Simulator(1, 100, 2, 2)))
    try:
        host.spin_wheel = losing
        # The simulation in the watcher spun the old wheel, still bound then.
        assert during_the_change == ["yes"]
        spun.clear()
        # As in Python: the wheel bound now is the one that spins.
        assert Vesmira.Vesmira_Simulator(1, 100, 2, 2) == "no"
        assert set(spun) == {"new"}
    finally:
        watcher.close()
    assert len(kept) == int(old_wheel_kept)
