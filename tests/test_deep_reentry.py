"""Deep re-entry: a host callback that calls an exported function again,
over and over, on a thread with a small stack (a GUI host's worker thread
often has 1 MB). Python raises RecursionError there; so must the module,
never crash."""
import textwrap

import pytest

from helpers import run_python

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
