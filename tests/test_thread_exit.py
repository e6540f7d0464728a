"""A host that runs the strategy on a daemon thread (the usual shape of a GUI
host) may exit while that thread is inside a call that calls back into
Python. The interpreter then ends the thread as it tries to run Python code
again, by unwinding its stack; the program must still exit cleanly."""
import pytest

from helpers import start_python

# Each script starts the thread, waits until it is inside the call, and ends
# the program while it is still there.
ESTIMATE_WITH_A_PYTHON_WHEEL = """
    import random, threading, time, types
    import Vesmira

    inside = threading.Event()
    rng = random.Random(1)

    def spin_wheel():
        inside.set()
        return rng.randint(0, 36)

    Vesmira.Percentages = types.SimpleNamespace(spin_wheel=spin_wheel)

    def estimates():
        while True:
            Vesmira.Vesmira_Percentage(1, 100, 20, 50, True)

    threading.Thread(target=estimates, daemon=True).start()
    inside.wait()
    time.sleep(0.02)
"""

# The numbers run Python code when the module releases them, so the thread
# is ended from inside a release as well.
ESTIMATE_RELEASING_NUMBERS_WITH_A_DEL = """
    import itertools, threading, time, types
    import Vesmira

    inside = threading.Event()

    class Number(int):
        def __del__(self):
            inside.set()
            time.sleep(0)

    numbers = itertools.cycle([7, 0, 20, 3])
    Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: Number(next(numbers)))

    def estimates():
        while True:
            Vesmira.Vesmira_Percentage(1, 100, 20, 50, True)

    threading.Thread(target=estimates, daemon=True).start()
    inside.wait()
    time.sleep(0.02)
"""

# The host's Percentages is a module whose wheel puts a new wheel in its
# place at its second spin, and from such spins in turn runs a simulation of its
# own; a replaced wheel runs Python code when it is released, so the thread
# is ended while replaced wheels are being released.
ESTIMATE_REPLACING_ITS_MODULE_WHEEL = """
    import threading, time, types
    import Vesmira

    inside = threading.Event()
    host = types.ModuleType("Percentages")
    nested = []

    class Wheel:
        calls = 0

        def __call__(self):
            # The first spin of a wheel finds it; the second one is answered
            # from memory, and replaces it.
            self.calls += 1
            if self.calls < 2:
                return 7
            host.spin_wheel = Wheel()
            if not nested:
                nested.append(True)
                try:
                    Vesmira.Vesmira_Simulator(1, 100, 20, 50)
                finally:
                    nested.clear()
            return 7

        def __del__(self):
            inside.set()
            time.sleep(0)

    host.spin_wheel = Wheel()
    Vesmira.Percentages = host

    def estimates():
        while True:
            Vesmira.Vesmira_Percentage(1, 100, 20, 50, True)

    threading.Thread(target=estimates, daemon=True).start()
    inside.wait()
    time.sleep(0.02)
"""

LIVE_RUN_WAITING_ON_THE_TABLE = """
    import threading, time, types
    import Vesmira

    inside = threading.Event()

    class Table:
        def click_on_red(self, casino, table): pass
        def click_on_black(self, casino, table): pass
        def max_bets(self, casino, table): return [35, 17, 11, 8, 6, 5, 500]
        def is_light(self, casino, table): return False
        def can_I_bet(self, casino, table):
            inside.set()
            time.sleep(0.005)
            return False

    Vesmira.Rotamat = Table()
    Vesmira.pyautogui = types.SimpleNamespace(size=lambda: (1920, 1080))
    args = ("Casino", "Table", "EUR", 1, 100, 20, 50, None, "user@example.com", "v2", False)
    threading.Thread(target=Vesmira.Vesmira_Strategy, args=args, daemon=True).start()
    inside.wait()
"""

REPEATS = 10  # the crash this guards against showed in every run; a few more catch a rarer one


@pytest.mark.parametrize("script", [ESTIMATE_WITH_A_PYTHON_WHEEL, ESTIMATE_RELEASING_NUMBERS_WITH_A_DEL,
                                    ESTIMATE_REPLACING_ITS_MODULE_WHEEL, LIVE_RUN_WAITING_ON_THE_TABLE],
                         ids=["estimate", "estimate-releasing", "estimate-replacing-module-wheel", "live-run"])
def test_program_exits_cleanly_while_a_daemon_thread_is_inside_a_call(script):
    # The programs run side by side: most of each one's time is its start-up.
    programs = [start_python(script) for _ in range(REPEATS)]
    try:
        for attempt, program in enumerate(programs, 1):
            _, stderr = program.communicate(timeout=120)
            assert program.returncode == 0, f"run {attempt}: exit status {program.returncode}\n{stderr}"
            assert "terminate" not in stderr and "Fatal" not in stderr, stderr
    finally:
        for program in programs:
            if program.poll() is None:
                program.kill()
                program.wait()
