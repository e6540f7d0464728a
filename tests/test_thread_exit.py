"""A host that runs the strategy on a daemon thread (the usual shape of a GUI
host) may exit while that thread is inside a call that calls back into
Python. The interpreter then ends the thread as it tries to run Python code
again, by unwinding its stack; the program must still exit cleanly."""

import textwrap

import pytest

from testkit.helpers import start_python

pytestmark = pytest.mark.alone

# Every program is the same three parts around its case: the prelude, the
# case's set-up, which defines `work` (what the daemon thread runs, a call
# that reaches `inside.set()` and then stays inside the module), and the
# end, which starts the thread, waits until it is inside the call, and ends
# the program while it is still there.
PRELUDE = """
    import functools, itertools, random, threading, time, types
    import Vesmira

    inside = threading.Event()

    def forever(function, *args):
        while True:
            function(*args)
"""

END = """
    threading.Thread(target=work, daemon=True).start()
    inside.wait()
    time.sleep(0.02)
"""


def script(*parts):
    """The program of a case: the prelude, `parts` and the end."""
    return "".join(textwrap.dedent(part) for part in (PRELUDE, *parts, END))


def estimates(wheel):
    """The set-up of an estimate run over and over, with the host's wheel
    that `wheel` sets up."""
    return (
        textwrap.dedent(wheel) + "work = functools.partial(forever, Vesmira.Vesmira_Percentage, 1, 100, 20, 50, True)\n"
    )


INSIDE_A_CALL = {
    "estimate": estimates(
        """
        rng = random.Random(1)

        def spin_wheel():
            inside.set()
            return rng.randint(0, 36)

        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=spin_wheel)
    """
    ),
    # The numbers run Python code when the module releases them, so the
    # thread is ended from inside a release as well.
    "estimate-releasing": estimates(
        """
        class Number(int):
            def __del__(self):
                inside.set()
                time.sleep(0)

        numbers = itertools.cycle([7, 0, 20, 3])
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: Number(next(numbers)))
    """
    ),
    # The host's Percentages is a module whose wheel puts a new wheel in its
    # place at its second spin, and from such spins in turn runs a
    # simulation of its own; a replaced wheel runs Python code when it is
    # released, so the thread is ended while replaced wheels are being
    # released.
    "estimate-replacing-module-wheel": estimates(
        """
        host = types.ModuleType("Percentages")
        nested = []

        class Wheel:
            calls = 0

            def __call__(self):
                # The first spin of a wheel finds it; the second one is
                # answered from memory, and replaces it.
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
    """
    ),
    # One live run that waits for ever on a table that never takes bets.
    "live-run": """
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
        work = functools.partial(Vesmira.Vesmira_Strategy, "Casino", "Table", "EUR", 1, 100, 20, 50, None,
                                 "user@example.com", "v2", False)
    """,
}

REPEATS = 10  # the crash this guards against showed in every run; a few more catch a rarer one


def assert_all_exit_cleanly(scripts):
    """Runs the programs side by side (most of each one's time is its
    start-up); each must end with status 0 and no abort."""
    programs = [start_python(script) for script in scripts]
    try:
        for attempt, program in enumerate(programs, 1):
            _, stderr = program.communicate(timeout=300)
            assert program.returncode == 0, f"run {attempt}: exit status {program.returncode}\n{stderr}"
            assert "terminate" not in stderr and "Fatal" not in stderr, stderr
    finally:
        for program in programs:
            if program.poll() is None:
                program.kill()
                program.wait()


@pytest.mark.parametrize("case", list(INSIDE_A_CALL))
def test_program_exits_cleanly_while_a_daemon_thread_is_inside_a_call(case):
    assert_all_exit_cleanly([script(INSIDE_A_CALL[case])] * REPEATS)


# --- releases that give up the lock, on the success and the error paths ---------------------------
#
# Each exported function is called over and over on a daemon thread with an
# argument that only the call holds by the time the host answers: the host
# step empties the functools.partial that lent it. Releasing that argument
# runs a __del__ that gives up the interpreter's lock, so the thread is
# ended from inside the release while the program exits; on the error path
# the host step raises first, so the release happens as the error unwinds.

# The host's side of every case: `host_step` is the step that empties the
# call, and FAIL chooses whether it then fails.
RELEASE_HOST = """
    FAIL = {fail}
    call = None

    class Sleepy:
        def __del__(self):
            inside.set()
            time.sleep(0.001)

    class SleepyAmount(Sleepy, float):
        pass

    class SleepyStep(Sleepy):
        def __eq__(self, other):
            return host_step(False)
        __hash__ = object.__hash__

    def host_step(answer=None):
        # The host drops the call's arguments, then answers or fails.
        call.__setstate__((call.func, (), None, None))
        if FAIL:
            raise RuntimeError("the host failed")
        return answer

    def ignore(*args, **kwargs):
        return None
"""

# A new call from the case's `make_call` each time, its error ignored.
RELEASE_LOOP = """
    def work():
        global call
        while True:
            call = make_call()
            try:
                call()
            except Exception:
                pass
"""

# Each function: how the host is set up, and the call it is given.
RELEASE_CASES = {
    "read_data_from_file": """
        Vesmira.os = types.SimpleNamespace(stat=lambda path: host_step(types.SimpleNamespace(st_size=0)))
        make_call = lambda: functools.partial(Vesmira.read_data_from_file, Sleepy())
    """,
    "get_color": """
        make_call = lambda: functools.partial(Vesmira.get_color, SleepyStep())
    """,
    "bet_amount_per_step": """
        make_call = lambda: functools.partial(Vesmira.bet_amount_per_step, SleepyStep())
    """,
    "can_I_reset": """
        make_call = lambda: functools.partial(Vesmira.can_I_reset, SleepyStep(), ["W", "L"])
    """,
    "colors_bet": """
        Vesmira.Rotamat = types.SimpleNamespace(result_check=lambda casino, table, n: host_step(17))
        make_call = lambda: functools.partial(Vesmira.colors_bet, "Casino", "Table", "EUR", 100, 100, Sleepy())
    """,
    "Vesmira_Strategy": """
        Vesmira.Rotamat = types.SimpleNamespace(
            click_on_red=ignore, click_on_black=ignore, max_bets=lambda casino, table: [35] * 7,
            is_light=lambda casino, table: host_step(False), format_time=lambda seconds: "0s",
            save_balance=ignore, save_data=ignore, send_email=ignore)
        Vesmira.pyautogui = types.SimpleNamespace(size=lambda: (1920, 1080))
        # No loss allowed: the run closes before its first bet.
        make_call = lambda: functools.partial(Vesmira.Vesmira_Strategy, "Casino", "Table", "EUR", 1, 100, 20, 0,
                                              Sleepy(), "user@example.com", "v2", False)
    """,
    "Vesmira_Simulator": """
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: host_step(7))
        make_call = lambda: functools.partial(Vesmira.Vesmira_Simulator, SleepyAmount(1), 100, 2, 2)
    """,
    "Vesmira_Percentage": """
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: host_step(7))
        make_call = lambda: functools.partial(Vesmira.Vesmira_Percentage, SleepyAmount(1), 100, 2, 2, True)
    """,
    "Vesmira_Optimal_Base_Unit": """
        Vesmira.print = ignore
        Vesmira.Rotamat = types.SimpleNamespace(get_base_units=lambda casino, table, currency: host_step([1]))
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: 7)
        make_call = lambda: functools.partial(Vesmira.Vesmira_Optimal_Base_Unit, Sleepy(), "Table", "EUR",
                                              100, 2, 2)
    """,
    "add_code_after_line": """
        import io
        import Add_strategy_Vesmira as installer
        installer.print = ignore
        installer.open = lambda *args, **kwargs: host_step(io.StringIO(""))
        make_call = lambda: functools.partial(installer.add_code_after_line, Sleepy(), "code", "anchor")
    """,
}

# Releases the error itself makes as it unwinds, with no partial.
UNWIND_CASES = {
    # The host's chip, held only by the list of chips, while the wheel raises.
    "optimal-base-unit-chip": """
        Vesmira.print = ignore

        class Chip(Sleepy, int):
            pass

        def failing_wheel():
            raise RuntimeError("the wheel failed")

        Vesmira.Rotamat = types.SimpleNamespace(get_base_units=lambda casino, table, currency: [Chip(1)])
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=failing_wheel)
        make_call = lambda: functools.partial(Vesmira.Vesmira_Optimal_Base_Unit, "Casino", "Table", "EUR",
                                              100, 2, 2)
    """,
    # A module wheel that replaces itself and then raises: the replaced
    # wheel is released as the error unwinds.
    "replaced-wheel": """
        host = types.ModuleType("Percentages")

        class Wheel(Sleepy):
            def __call__(self):
                host.spin_wheel = Wheel()
                raise RuntimeError("the wheel failed")

        host.spin_wheel = Wheel()
        Vesmira.Percentages = host
        make_call = lambda: functools.partial(Vesmira.Vesmira_Simulator, 1, 100, 2, 2)
    """,
    # A live run whose window is released as the table's error unwinds.
    "live-run-window": """
        class Window(Sleepy):
            def __init__(self, *args):
                pass
            update_graph = keep_alive = ignore

        def can_I_bet(casino, table):
            raise RuntimeError("the table failed")

        Vesmira.Live_Graph = types.SimpleNamespace(LiveGraph=Window)
        Vesmira.Rotamat = types.SimpleNamespace(click_on_red=ignore, click_on_black=ignore, can_I_bet=can_I_bet,
                                                max_bets=lambda casino, table: [35] * 7,
                                                is_light=lambda casino, table: False)
        Vesmira.pyautogui = types.SimpleNamespace(size=lambda: (1920, 1080))
        make_call = lambda: functools.partial(Vesmira.Vesmira_Strategy, "Casino", "Table", "EUR", 1, 100, 20, 50,
                                              None, "user@example.com", "v2", True)
    """,
}

RELEASE_REPEATS = 3  # the abort this guards against showed in every run


def release_script(case, fail):
    return script(RELEASE_HOST.format(fail=fail), case, RELEASE_LOOP)


@pytest.mark.parametrize("path", ["success", "error"])
@pytest.mark.parametrize("function", sorted(RELEASE_CASES))
def test_exit_while_a_release_gives_up_the_lock(function, path):
    assert_all_exit_cleanly([release_script(RELEASE_CASES[function], path == "error")] * RELEASE_REPEATS)


@pytest.mark.parametrize("case", sorted(UNWIND_CASES))
def test_exit_while_an_unwinding_error_releases_host_objects(case):
    assert_all_exit_cleanly([release_script(UNWIND_CASES[case], False)] * RELEASE_REPEATS)
