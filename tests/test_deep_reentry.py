"""Deep re-entry: a host callback that calls an exported function again,
over and over, on a thread with a small stack (a GUI host's worker thread
often has 1 MB). Python raises RecursionError there; so must the module,
never crash."""

import os
import textwrap

import platform_facts
import pytest

from testkit.helpers import run_python

REENTRY_PRELUDE = """
    import threading, types
    import Vesmira

    threading.stack_size(1 << 20)
    outcome = []
"""

REENTRY_RUN = """
    def run():
        try:
            start()
        except RecursionError:
            outcome.append("RecursionError")
        except BaseException as error:
            outcome.append(repr(error))

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    print(outcome)
"""

# Each route: how the host re-enters, and the first call.
ROUTES = {
    "wheel-into-Vesmira_Simulator": """
        Vesmira.Percentages = types.SimpleNamespace(spin_wheel=lambda: (Vesmira.Vesmira_Simulator(1, 100, 2, 2), 7)[1])
        start = lambda: Vesmira.Vesmira_Simulator(1, 100, 2, 2)
    """,
    "wheel-into-Vesmira_Percentage": """
        Vesmira.Percentages = types.SimpleNamespace(
            spin_wheel=lambda: (Vesmira.Vesmira_Percentage(1, 100, 2, 2, True), 7)[1])
        start = lambda: Vesmira.Vesmira_Percentage(1, 100, 2, 2, True)
    """,
    "equality-into-get_color": """
        class Number:
            def __eq__(self, other):
                return Vesmira.get_color(self) == "red"
            __hash__ = object.__hash__
        start = lambda: Vesmira.get_color(Number())
    """,
    "stat-into-read_data_from_file": """
        Vesmira.os = types.SimpleNamespace(stat=lambda path: Vesmira.read_data_from_file(path))
        start = lambda: Vesmira.read_data_from_file("data.json")
    """,
    "table-into-colors_bet": """
        Vesmira.Rotamat = types.SimpleNamespace(
            result_check=lambda casino, table, n: Vesmira.colors_bet(casino, table, "EUR", 1, 1, "v2"))
        start = lambda: Vesmira.colors_bet("Casino", "Table", "EUR", 1, 1, "v2")
    """,
}


@pytest.mark.parametrize("route", sorted(ROUTES))
def test_deep_reentry_on_a_small_thread_stack_raises_recursion_error(route):
    script = textwrap.dedent(REENTRY_PRELUDE) + textwrap.dedent(ROUTES[route]) + textwrap.dedent(REENTRY_RUN)
    result = run_python(script)
    assert result.returncode == 0, f"exit status {result.returncode}\n{result.stderr}"
    assert result.stdout.strip() == "['RecursionError']", result.stdout + result.stderr


# AddressSanitizer's red zones make every frame of ours larger, and a 32 KiB
# stack's quarter kept free no longer holds one level of re-entry through a
# profile hook there: the sanitizer build runs the 64 KiB case only.
SANITIZED_FRAMES = pytest.mark.skipif(
    bool(os.environ.get("VESMIRA_EXPECT_SANITIZED")),
    reason="AddressSanitizer's red zones: one level outgrows a 32 KiB stack's quarter",
)


@pytest.mark.parametrize(
    "stack_size", [pytest.param(32 << 10, marks=SANITIZED_FRAMES), 64 << 10], ids=["32KiB", "64KiB"]
)
@pytest.mark.parametrize("route", sorted(ROUTES))
def test_deep_reentry_on_a_tiny_thread_stack_still_ends_in_recursion_error(route, stack_size):
    """The room kept free shrinks with the stack, yet re-entry still stops
    with RecursionError before the stack runs out, after more than one
    level (the first call had room)."""
    prelude = textwrap.dedent(REENTRY_PRELUDE).replace("1 << 20", str(stack_size))
    counting = textwrap.dedent("""
        import sys
        depth = [0]
        def counted(frame, event, arg):
            if event == "c_call" and getattr(arg, "__module__", None) == "Vesmira":
                depth[0] += 1
        threading.setprofile(counted)
    """)
    run = textwrap.dedent(REENTRY_RUN).replace("print(outcome)", "print(outcome, depth[0] > 1)")
    result = run_python(prelude + counting + textwrap.dedent(ROUTES[route]) + run)
    assert result.returncode == 0, f"exit status {result.returncode}\n{result.stderr}"
    assert result.stdout.strip() == "['RecursionError'] True", result.stdout + result.stderr


# Every exported function, called once at depth 0 on a thread of 32 KiB
# (the least threading.stack_size allows), as a plain Python function can be.
TINY_THREAD_CALLS = """
    import json, os, tempfile, threading, types
    import Vesmira
    import Add_strategy_Vesmira as installer

    class Stop(Exception):
        pass

    class StoppingRotamat:
        def __getattr__(self, name):
            raise Stop(name)

    folder = tempfile.mkdtemp()
    data = os.path.join(folder, "data.json")
    with open(data, "w") as file:
        json.dump({"a": 1}, file)
    page = os.path.join(folder, "page.py")
    with open(page, "w") as file:
        file.write("anchor\\n")
    numbers = iter(range(10**9))
    wheel = types.SimpleNamespace(spin_wheel=lambda: next(numbers) % 37)
    table = types.SimpleNamespace(result_check=lambda casino, table, n: (3, 3)[n - 1],
                                  get_base_units=lambda casino, table, currency: [1, 2])
    calls = {
        "read_data_from_file": lambda: Vesmira.read_data_from_file(data),
        "get_color": lambda: Vesmira.get_color(3),
        "colors_bet": lambda: Vesmira.colors_bet("C", "T", "EUR", 10, 10, "v2"),
        "bet_amount_per_step": lambda: Vesmira.bet_amount_per_step(1),
        "can_I_reset": lambda: Vesmira.can_I_reset(3.0, ["W", "L", "W"]),
        "Vesmira_Strategy": lambda: Vesmira.Vesmira_Strategy("C", "T", "EUR", 1, 100, 10, 50, None, "a@b.c", "v",
                                                              None),
        "Vesmira_Simulator": lambda: Vesmira.Vesmira_Simulator(1, 100, 10, 30),
        "Vesmira_Percentage": lambda: Vesmira.Vesmira_Percentage(1, 100, 2, 2, True),
        "Vesmira_Optimal_Base_Unit": lambda: Vesmira.Vesmira_Optimal_Base_Unit("C", "T", "EUR", 100, 2, 2),
        "add_code_after_line": lambda: installer.add_code_after_line(page, "x = 1\\n", "anchor"),
    }
    outcomes = {}

    def run():
        for name, call in calls.items():
            Vesmira.Percentages = wheel
            Vesmira.Rotamat = StoppingRotamat() if name == "Vesmira_Strategy" else table
            try:
                call()
                outcomes[name] = "returned"
            except Stop:
                outcomes[name] = "reached the host"
            except BaseException as error:
                outcomes[name] = repr(error)

    threading.stack_size(32 << 10)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    print(sorted(outcomes.items()))
"""


def test_every_function_runs_at_depth_zero_on_a_32_kib_thread():
    result = run_python(textwrap.dedent(TINY_THREAD_CALLS))
    assert result.returncode == 0, f"exit status {result.returncode}\n{result.stderr}"
    expected = {
        name: "returned"
        for name in (
            "read_data_from_file",
            "get_color",
            "colors_bet",
            "bet_amount_per_step",
            "can_I_reset",
            "Vesmira_Simulator",
            "Vesmira_Percentage",
            "Vesmira_Optimal_Base_Unit",
            "add_code_after_line",
        )
    }
    expected["Vesmira_Strategy"] = "reached the host"
    # The last line: the installer reports on its own import before it.
    assert result.stdout.strip().splitlines()[-1] == str(sorted(expected.items())), result.stdout + result.stderr


# The host lowers its stack limit after the modules have run: the main
# thread's stack on Linux grows up to the limit of the moment, so deep
# re-entry afterwards must stop within the new limit. The first call goes
# `first_depth` levels deep under the limit the process started with.
LOWERED_LIMIT = """
    import resource, sys, types
    import Vesmira

    sys.setrecursionlimit(100_000)
    depth = 0
    bound = {first_depth}

    def result_check(casino, table, n):
        global depth
        depth += 1
        if depth < bound:
            Vesmira.colors_bet(casino, table, "EUR", 1, 1, "v2")
        return 3

    Vesmira.Rotamat = types.SimpleNamespace(result_check=result_check)
    Vesmira.colors_bet("Casino", "Table", "EUR", 1, 1, "v2")
    resource.setrlimit(resource.RLIMIT_STACK, ({limit_kib} << 10, resource.getrlimit(resource.RLIMIT_STACK)[1]))
    depth, bound = 0, 10**9
    try:
        Vesmira.colors_bet("Casino", "Table", "EUR", 1, 1, "v2")
        print("returned")
    except RecursionError:
        print("RecursionError", depth > 10)
"""


@platform_facts.stack_limit_changes
@pytest.mark.parametrize(
    ("first_depth", "limit_kib"),
    [
        pytest.param(1, 512, id="512KiB after a shallow call"),
        pytest.param(400, 512, id="512KiB after a deep call"),
        pytest.param(1, 256, id="256KiB after a shallow call"),
    ],
)
def test_a_stack_limit_lowered_after_the_first_call_still_ends_in_recursion_error(first_depth, limit_kib):
    result = run_python(textwrap.dedent(LOWERED_LIMIT).format(first_depth=first_depth, limit_kib=limit_kib))
    assert result.returncode == 0, f"exit status {result.returncode}\n{result.stderr[-2000:]}"
    assert result.stdout.strip() == "RecursionError True", result.stdout + result.stderr[-2000:]
