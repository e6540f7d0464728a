"""Ctrl-C during a live run and a colour plan read whose host is compiled
(Cython): no Python code runs in the host's functions, so only the modules
themselves can act on the signal. SIGINT that arrives while a host call,
a click or a pause runs ends the exported call with KeyboardInterrupt as
soon as that call returns: no further host call, so no chip placed and
nothing stored.

The host's waiting call blocks until the test has sent the signal (see
testkit/compiled_table.pyx), so the signal always arrives during that call,
however loaded the machine: these tests do not depend on timing."""

import ast
import signal
import subprocess
import sys
import textwrap

import platform_facts
import pytest

from testkit import compiled_host
from testkit.helpers import python_env


@pytest.fixture(scope="session")
def compiled_table(tmp_path_factory):
    """The folder of the compiled host module, built once per session."""
    return compiled_host.build(str(tmp_path_factory.mktemp("compiled_table")))


STRATEGY = 'Vesmira.Vesmira_Strategy("Casino", "Table", "EUR", 1, 1000, 1000, 1000, None, "a@b.c", "v2", False)'
COLORS_BET = 'Vesmira.colors_bet("Casino", "Table", "EUR", 1000, 1000, "v2")'

RUN = """
    import sys
    sys.path.insert(0, {folder!r})
    import compiled_table
    import Vesmira

    Vesmira.Rotamat = compiled_table
    Vesmira.time = compiled_table
    Vesmira.pyautogui = compiled_table
    compiled_table.configure({waiting_call!r})
    try:
        {call}
        print("returned")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    except BaseException as error:
        print(repr(error))
    print(compiled_table.calls())
"""

# Each waiting point: the host call during which SIGINT arrives, and the
# exported call that makes it. Each answers, once signalled, so that a run
# that went on would click a chip next.
WAITING_POINTS = [
    pytest.param("is_light", STRATEGY, id="is_light while the table is light"),
    pytest.param("can_I_bet", STRATEGY, id="can_I_bet at the start of a pass"),
    pytest.param("bet_time_closed", STRATEGY, id="bet_time_closed after a bet"),
    pytest.param("result wait", STRATEGY, id="the result wait: can_I_bet after the spin closed"),
    pytest.param("chip click", STRATEGY, id="a chip clicked onto the colour"),
    pytest.param("sleep", STRATEGY, id="the pause between the centre clicks"),
    pytest.param("result_check", COLORS_BET, id="the history read of colors_bet, which then reads a zero"),
]


@platform_facts.signals_from_another_process
@pytest.mark.parametrize(("waiting_call", "call"), WAITING_POINTS)
def test_ctrl_c_during_a_compiled_host_call_ends_the_call_right_after_it(compiled_table, waiting_call, call):
    script = textwrap.dedent(RUN).format(folder=compiled_table, waiting_call=waiting_call, call=call)
    process = subprocess.Popen(
        [sys.executable, "-c", script],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=python_env(),
        text=True,
    )
    try:
        started = process.stdout.readline()
        if started == "waiting\n":
            process.send_signal(signal.SIGINT)
        # The byte that lets the waiting call return, or none when it never
        # began to wait: either way the input ends here.
        output, errors = process.communicate("go" if started == "waiting\n" else "", timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert started == "waiting\n", started + output + errors
    lines = output.splitlines()
    assert lines[:1] == ["KeyboardInterrupt"], output + errors[-3000:]
    # The interrupted call was the last: nothing clicked, nothing stored.
    calls = ast.literal_eval(lines[1])
    assert calls[-1] == "signalled", calls
