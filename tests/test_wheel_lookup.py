"""`Percentages.spin_wheel` looked up at every spin while the host changes its
modules' dicts: from other threads, in finalizers, with keys of any type.
Each case states what plain Python does with the same host code."""

import gc
import threading
import time
import types
import weakref

import pytest

import Vesmira

# A run of one spin: a win (7) reaches the goal, a loss (0) does not.
ONE_SPIN = (1, 100, 1, 1)
WIN, LOSS = 7, 0


@pytest.fixture
def host(monkeypatch):
    """A plain module bound as the strategy's Percentages."""
    module = types.ModuleType("Percentages")
    monkeypatch.setattr(Vesmira, "Percentages", module)
    return module


class Interrupted(BaseException):
    """Stands for a KeyboardInterrupt raised inside the host's code."""


class CollidingKey:
    """A dict key with the hash of `name`, so that a lookup of `name` in a dict
    where this key came first calls its __eq__; `on_eq` is what that does."""

    def __init__(self, name, on_eq=None):
        self.name, self.on_eq, self.calls = name, on_eq, 0

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.calls += 1
        if self.on_eq is not None:
            self.on_eq()
        return False


# --- each thread's call holds its own wheel ----------------------------------------------------


class SelfReplacingWheel:
    """A wheel that puts a new wheel in its place in the host module after a
    few spins, and gives up the interpreter when it is released (so that a
    release made meanwhile lets another thread run). A spin of a wheel
    already released is recorded (or crashes, as it would in C)."""

    def __init__(self, host, misuse, spins_each=3):
        self.host, self.misuse, self.spins_each = host, misuse, spins_each
        self.spins, self.released = 0, False

    def __call__(self):
        if self.released:
            self.misuse.append("spun after its release")
        self.spins += 1
        if self.spins == self.spins_each:
            self.host.spin_wheel = SelfReplacingWheel(self.host, self.misuse, self.spins_each)
        time.sleep(0)
        return (WIN, LOSS)[self.spins % 2]

    def __del__(self):
        self.released = True
        time.sleep(0)


def test_threads_replacing_their_wheels_never_share_one(host):
    """Two threads estimate at once while every wheel replaces itself: as in
    Python, no thread's wheel is released while it runs."""
    misuse, errors = [], []
    host.spin_wheel = SelfReplacingWheel(host, misuse)

    def estimate():
        try:
            for _ in range(2):
                Vesmira.Vesmira_Percentage(1, 100, 3, 5, True)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=estimate) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and misuse == []


def test_wheels_replaced_while_another_thread_waits_in_its_wheel_go(host):
    """While one thread waits inside its wheel, the wheels another thread
    replaces are released as in Python: none is kept for the waiting call."""
    entered, leave = threading.Event(), threading.Event()

    def waiting_wheel():
        entered.set()
        leave.wait(30)
        return WIN

    host.spin_wheel = waiting_wheel
    waiting = threading.Thread(target=Vesmira.Vesmira_Simulator, args=ONE_SPIN)
    waiting.start()
    try:
        assert entered.wait(30)

        class Wheel:
            def __call__(self):
                return LOSS

        replaced = []
        for _ in range(200):
            wheel = Wheel()
            replaced.append(weakref.ref(wheel))
            host.spin_wheel = wheel
            del wheel
            assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "no"
        host.spin_wheel = waiting_wheel
        assert [ref for ref in replaced if ref() is not None] == []
    finally:
        leave.set()
        waiting.join()


# --- nothing runs inside a dict change ---------------------------------------------------------


def dropped_module_host(monkeypatch):
    """A plain module as Percentages, watched by a simulation, then replaced
    by a new one: the old one is returned, held by nothing else."""
    old = types.ModuleType("Percentages")
    monkeypatch.setattr(Vesmira, "Percentages", old)
    old.spin_wheel = lambda: WIN
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "yes"  # both dicts watched now
    new = types.ModuleType("Percentages")
    new.spin_wheel = lambda: LOSS
    Vesmira.Percentages = new  # the monkeypatch restores the first value
    return old, new


def test_assignment_after_a_dropped_module_is_kept(monkeypatch):
    """The host swaps its module, sets an attribute on the old one and drops
    it; the old module's finalizers run when Python drops it, never inside a
    later assignment to the new module (which would then be lost)."""
    host, new = dropped_module_host(monkeypatch)
    finalized = []

    class DeletesMarker:
        def __del__(self):
            finalized.append(True)
            new.__dict__.pop("marker", None)

    host.finalizer = DeletesMarker()
    del host
    assert finalized == [True]  # as in Python: when the old module went
    new.marker = "new"
    assert new.marker == "new"
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "no"


def test_object_of_a_dropped_module_goes_with_it(monkeypatch):
    host, _ = dropped_module_host(monkeypatch)

    class Thing:
        pass

    host.thing = Thing()
    thing = weakref.ref(host.thing)
    del host
    assert thing() is None


def test_finalizer_of_the_replaced_wheel_spins_the_new_one(host):
    """The replaced wheel's finalizer runs a simulation: as in Python, it
    spins the wheel bound by then, whether the replacement is made between
    calls or by the wheel itself during a call."""
    during = []

    class Wheel:
        def __init__(self, number, replace_with=None, reports=False):
            self.number, self.replace_with, self.reports = number, replace_with, reports

        def __call__(self):
            if self.replace_with is not None:
                host.spin_wheel, self.replace_with = self.replace_with, None
            return self.number

        def __del__(self):
            if self.reports:
                during.append(Vesmira.Vesmira_Simulator(*ONE_SPIN))

    host.spin_wheel = Wheel(WIN, reports=True)
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "yes"
    host.spin_wheel = Wheel(LOSS)
    assert during == ["no"]

    during.clear()
    host.spin_wheel = Wheel(WIN, replace_with=Wheel(LOSS), reports=True)
    # The old wheel's spin puts the losing one in its place; the old one goes
    # once its spin is over.
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "yes"
    assert during == ["no"]
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "no"


@pytest.mark.parametrize("delete_on", ["first", "later"])
def test_key_whose_eq_deletes_the_wheel_during_its_replacement(host, delete_on):
    """A non-str key of the host's dict whose __eq__ deletes `spin_wheel`
    while `spin_wheel` is assigned: whatever Python's dict then holds, the
    simulation spins that (or fails as Python's lookup fails)."""
    armed = []

    def delete_wheel():
        if armed and armed.pop() == "now":
            host.__dict__.pop("spin_wheel", None)

    key = CollidingKey("spin_wheel", delete_wheel)
    host.__dict__[key] = "collides"  # before the wheel, so lookups meet it first

    class Wheel:
        def __init__(self, number):
            self.number = number

        def __call__(self):
            return self.number

    host.spin_wheel = Wheel(WIN)
    assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == "yes"
    armed.extend(["now"] if delete_on == "first" else ["now", "not yet"])
    host.spin_wheel = Wheel(LOSS)
    armed.clear()
    wheel = host.__dict__.get("spin_wheel")
    if wheel is None:
        with pytest.raises(AttributeError):
            Vesmira.Vesmira_Simulator(*ONE_SPIN)
    else:
        assert Vesmira.Vesmira_Simulator(*ONE_SPIN) == ("yes" if wheel.number == WIN else "no")
    del host.__dict__[key]
    gc.collect()


# --- the host's code runs as often as in Python, and its errors pass -------------------------


def test_eq_of_a_colliding_key_runs_at_every_spin_as_in_python(host):
    """With a key of another type whose hash collides with `spin_wheel`,
    Python calls its __eq__ at every lookup, so every spin looks up."""
    key = CollidingKey("spin_wheel")
    host.__dict__[key] = "collides"
    spins = []
    host.spin_wheel = lambda: spins.append(None) or LOSS
    before = key.calls
    assert Vesmira.Vesmira_Simulator(1, 100, 10, 30) == "no"
    ours = key.calls - before

    before, python_spins = key.calls, len(spins)
    for _ in range(python_spins):
        host.spin_wheel()
    # As many calls as Python's own lookups make (one or more a lookup,
    # as the dict's layout has it).
    assert ours == key.calls - before >= python_spins > 1


@pytest.mark.parametrize("raise_at", [1, 2, 5], ids=["first-lookup", "second-lookup", "fifth-lookup"])
def test_interrupt_in_a_keys_eq_ends_the_simulation(host, raise_at):
    """An interrupt raised in a colliding key's __eq__ during a lookup is
    raised by the simulation, at the same lookup as in Python."""
    counted = []

    def maybe_interrupt():
        counted.append(None)
        if len(counted) == raise_at:
            raise Interrupted

    host.spin_wheel = lambda: LOSS
    key = CollidingKey("spin_wheel")
    host.__dict__.pop("spin_wheel")
    host.__dict__[key] = "collides"
    host.spin_wheel = lambda: LOSS
    key.on_eq = maybe_interrupt
    with pytest.raises(Interrupted):
        Vesmira.Vesmira_Simulator(1, 100, 10, 30)
    assert len(counted) == raise_at
    key.on_eq = None


def built(*parts):
    """A str made at run time: equal to a name, but not the interned one."""
    return "".join(parts)


REPLACEMENTS = {
    "attribute": lambda host, wheel: setattr(host, "spin_wheel", wheel),
    "key built at run time": lambda host, wheel: host.__dict__.__setitem__(built("spin_", "wheel"), wheel),
    "dict update": lambda host, wheel: host.__dict__.update({built("spin_", "wheel"): wheel}),
    "deleted then added": lambda host, wheel: (
        host.__dict__.pop(built("spin_", "wheel")),
        host.__dict__.setdefault("spin_wheel", wheel),
    ),
    "new module under a built name": lambda host, wheel: Vesmira.__dict__.__setitem__(
        built("Percent", "ages"), types.SimpleNamespace(spin_wheel=wheel)
    ),
}


@pytest.mark.parametrize("replace", REPLACEMENTS)
def test_wheel_replaced_amid_writes_of_other_globals_spins_next(host, replace):
    """The losing wheel writes its module's other globals at every spin and
    puts a winning wheel in its place at its first: as in Python, the next
    spin is the winning wheel's, however the name is spelt."""

    def winning():
        host.last = WIN
        return WIN

    def losing():
        host.last = LOSS
        host.spins = host.__dict__.get("spins", 0) + 1
        if host.spins == 1:
            REPLACEMENTS[replace](host, winning)
        return LOSS

    host.spin_wheel = losing
    assert Vesmira.Vesmira_Simulator(1, 100, 10, 30) == "yes"
    assert host.spins == 1
