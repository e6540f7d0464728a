"""How the commands end when what is around them does not cooperate: a
reader that stops reading, standard streams that cannot be written,
SIGTERM, SIGHUP and Ctrl-C at any moment (the imports and the Live Stats
window's wait included), no usable X display, a bad setting that a host
module reads as it is imported. Each case runs the command in a fresh
process, as a shell does, and expects one line and the usual status, never
a traceback."""

import contextlib
import os
import signal
import subprocess
import sys
import textwrap
import time
from dataclasses import dataclass, field

import pytest

from tools import analyse
from testkit.helpers import ROOT, python_env, tool
from platform_facts import signals_from_another_process

pytestmark = [pytest.mark.once, pytest.mark.alone]

# Rows printed one by one over several seconds of work.
ANALYSE_ROWS = ("--exact-only", "--base-units", "0.01", "0.02", "0.01", "0.02", "0.01", "0.02")
# Until the process ends after a signal, or a refusal: a hang guard, not a
# measure of speed.
PATIENCE = 120
# Long enough for a new window's own events (mapping, drawing) to be over.
WINDOW_SETTLES = 3
# What the commands meet here is POSIX's: signals sent by another process
# (SIGHUP exists only there), a shell's redirections, /dev/full, X displays.
POSIX_ONLY = pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals, shell redirections and X displays")
SIGHUP = getattr(signal, "SIGHUP", None)


def dead_display():
    """A display name with no X server behind it."""
    number = 97
    while os.path.exists(f"/tmp/.X11-unix/X{number}"):
        number += 1
    return f":{number}"


@dataclass
class Case:
    name: str
    script: str
    arguments: tuple = ()
    redirect: str = ""  # the shell's redirections of the command's streams
    env: dict = field(default_factory=dict)
    display: str = "ours"  # "ours", "none" (no DISPLAY) or "dead" (nothing behind it)
    slow_import: str = None  # a module the command imports, made to wait there for the signal
    signal: int = None  # sent once the command started its work (or its imports)
    reader_stops: bool = False  # standard output read for one line, then closed
    status: int = 0
    error: str = ""  # the one line on standard error (a part of it); None: none at all
    output: str = None  # a part of standard output expected; "": nothing at all


DEMO = ("--no-window", "--spin-seconds", "0")

CASES = [
    # Streams.
    Case("analyse | head -1", "analyse.py", ANALYSE_ROWS, reader_stops=True, status=1, error=None),
    Case("demo | head -1", "demo.py", DEMO, reader_stops=True, status=1, error=None),
    Case(
        "analyse >/dev/full",
        "analyse.py",
        ANALYSE_ROWS[:3],
        redirect=">/dev/full",
        status=1,
        error="analyse: error: cannot write to standard output: No space left on device",
    ),
    Case(
        "analyse >&-",
        "analyse.py",
        ANALYSE_ROWS[:3],
        redirect=">&-",
        status=2,
        error="analyse: error: standard output is closed",
    ),
    Case("demo >&-", "demo.py", DEMO, redirect=">&-", status=2, error="demo: error: standard output is closed"),
    Case(
        "analyse 2>&-",
        "analyse.py",
        ANALYSE_ROWS[:3],
        redirect="2>&-",
        status=0,
        error=None,
        output="     0.01      0.00",
    ),
    Case(
        "analyse refusing, 2>/dev/full",
        "analyse.py",
        ("--balance", "x"),
        redirect="2>/dev/full",
        status=2,
        error=None,
        output="",
    ),
    # Signals while working, and while importing.
    Case(
        "analyse, SIGTERM",
        "analyse.py",
        ANALYSE_ROWS,
        signal=signal.SIGTERM,
        status=143,
        error="analyse: ended by SIGTERM",
    ),
    Case("analyse, SIGHUP", "analyse.py", ANALYSE_ROWS, signal=SIGHUP, status=129, error="analyse: ended by SIGHUP"),
    Case("analyse, Ctrl-C", "analyse.py", ANALYSE_ROWS, signal=signal.SIGINT, status=130, error="analyse: interrupted"),
    Case(
        "analyse, Ctrl-C while importing",
        "analyse.py",
        ANALYSE_ROWS,
        slow_import="tqdm",
        signal=signal.SIGINT,
        status=130,
        error="analyse: interrupted",
        output="",
    ),
    Case(
        "demo, SIGTERM while importing",
        "demo.py",
        DEMO,
        slow_import="Rotamat",
        signal=signal.SIGTERM,
        status=143,
        error="demo: ended by SIGTERM",
        output="",
    ),
    Case("demo, Ctrl-C", "demo.py", DEMO, signal=signal.SIGINT, status=130, error="demo: interrupted"),
    # The display.
    Case(
        "analyse, a display with no server",
        "analyse.py",
        ("--base-units", "5"),
        display="dead",
        status=2,
        error="needs an X display (cannot open the X display",
        output="",
    ),
    Case(
        "analyse, no display",
        "analyse.py",
        ("--base-units", "5"),
        display="none",
        status=2,
        error="needs an X display (DISPLAY is not set)",
        output="",
    ),
    Case(
        "analyse --exact-only, no display",
        "analyse.py",
        ("--base-units", "5", "--exact-only"),
        display="none",
        status=0,
        error=None,
        output="64.00",
    ),
    Case(
        "demo, a display with no server",
        "demo.py",
        DEMO,
        display="dead",
        status=2,
        error="needs an X display (cannot open the X display",
        output="",
    ),
    Case(
        "demo, no display",
        "demo.py",
        DEMO,
        display="none",
        status=2,
        error="needs an X display (DISPLAY is not set)",
        output="",
    ),
    Case(
        "demo-web, a display with no server",
        "demo_web.py",
        (),
        display="dead",
        status=2,
        error="demo-web: error: the web host needs an X display (cannot open the X display",
        output="",
    ),
    Case(
        "demo-web, no display",
        "demo_web.py",
        (),
        display="none",
        status=2,
        error="demo-web: error: the web host needs an X display (DISPLAY is not set)",
        output="",
    ),
    # A setting that a host module reads as it is imported: checked first.
    Case("demo, a bad seed", "demo.py", DEMO, env={"SIMHOST_SEED": "abc"}, status=2, error="SIMHOST_SEED", output=""),
    Case(
        "analyse, a bad seed",
        "analyse.py",
        ("--exact-only",),
        env={"SIMHOST_SEED": "abc"},
        status=2,
        error="SIMHOST_SEED",
        output="",
    ),
]

SLOW_IMPORT = """\
import sys
import time
sys.stderr.write("importing\\n")
sys.stderr.flush()
time.sleep(600)
"""


@contextlib.contextmanager
def command(argv, cwd, env):
    """A command started with its output read as text, killed if it still
    runs when the test is done with it."""
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def run_case(case, tmp_path):
    arguments = list(case.arguments)
    if case.script in ("demo.py", "demo_web.py"):
        arguments += ["--data-dir", str(tmp_path / "runs"), "--outbox", str(tmp_path / "outbox")]
    argv = tool(case.script, *arguments)
    if case.redirect:
        argv = ["sh", "-c", f'exec "$@" {case.redirect}', "sh", *argv]
    env = python_env(
        {**case.env, "DISPLAY": {"ours": os.environ.get("DISPLAY"), "none": None, "dead": dead_display()}[case.display]}
    )
    if case.slow_import:
        # Found before the real one: the path's folders come before the
        # installed packages (the script's own folder comes first of all).
        (tmp_path / "slow").mkdir()
        (tmp_path / "slow" / f"{case.slow_import}.py").write_text(SLOW_IMPORT)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(tmp_path / "slow"), env.get("PYTHONPATH")]))
    early_output = early_error = ""
    with command(argv, ROOT, env) as process:
        if case.slow_import:
            early_error = process.stderr.readline()
            assert early_error == "importing\n"
            early_error = ""
        elif case.signal is not None or case.reader_stops:
            early_output = process.stdout.readline()  # the work has started
            assert early_output, process.communicate(timeout=PATIENCE)
        if case.signal is not None:
            process.send_signal(case.signal)
        if case.reader_stops:
            process.stdout.close()
            return process.wait(timeout=PATIENCE), early_output, process.stderr.read()
        output, error = process.communicate(timeout=PATIENCE)
        return process.returncode, early_output + output, early_error + error


@POSIX_ONLY
@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_commands_end_with_one_line_and_the_usual_status(tmp_path, case):
    status, output, error = run_case(case, tmp_path)
    assert "Traceback" not in error and "Traceback" not in output, error
    if case.error is None:
        assert error == ""
    else:
        assert error.count("\n") == 1 and case.error in error, error
    assert status == case.status, error
    if case.output == "":
        assert output == ""
    elif case.output is not None:
        assert case.output in output
    if case.status == 2:
        assert not (tmp_path / "runs").exists() and not (tmp_path / "outbox").exists()


# A command whose work meets the signal where Python can only drop the
# exception it raises, or whose clean-up never ends. It says "ready" once
# the signal can be sent, and "cleaned up" once its `finally` block runs.
DROPPING_COMMAND = """\
import sys
import time
import weakref

from tools import command_line

command_line.starting(__name__, "work")
command_line.ENDING_GRACE = {grace}


def say(text):
    print(text, flush=True)


class Thing:
    pass


def main(argv):
    try:
{work}
        while True:
            time.sleep(0.01)   # the work goes on, unless the signal reached it
    finally:
        say("cleaned up")
        {clean_up}


sys.exit(command_line.run(main, "work"))
"""

WEAKREF_CALLBACK = """\
        thing = Thing()
        kept = weakref.ref(thing, lambda reference: (say("ready"), time.sleep(600)))
        del thing"""
FINALIZER = """\
        Thing.__del__ = lambda self: (say("ready"), time.sleep(600))
        Thing()"""
READY = """\
        say("ready")"""


@dataclass
class Dropping:
    name: str
    work: str
    signals: tuple = (signal.SIGINT,)  # the first once "ready", the second once "cleaned up"
    clean_up: str = ""
    grace: float = 1.5
    error: str = "work: interrupted"


DROPPING_CASES = [
    Dropping("Ctrl-C dropped in a weakref callback", WEAKREF_CALLBACK),
    Dropping("SIGTERM dropped in a finalizer", FINALIZER, signals=(signal.SIGTERM,), error="work: ended by SIGTERM"),
    Dropping("Ctrl-C, then a clean-up that never ends", READY, clean_up="time.sleep(600)"),
    # With the grace longer than the test waits, only the second Ctrl-C can
    # end it.
    Dropping(
        "a second Ctrl-C during a long clean-up",
        READY,
        signals=(signal.SIGINT, signal.SIGINT),
        clean_up="time.sleep(600)",
        grace=3600,
    ),
]


@signals_from_another_process
@pytest.mark.parametrize("case", DROPPING_CASES, ids=[case.name for case in DROPPING_CASES])
def test_an_ending_signal_is_never_lost(tmp_path, case):
    """The exception Python drops is raised again where the work can see it
    (its clean-up runs); a clean-up that does not end is cut short; a second
    signal ends the command at once. Always the one line and the status."""
    code = DROPPING_COMMAND.format(work=case.work, clean_up=case.clean_up, grace=case.grace)
    with command([sys.executable, "-c", code], tmp_path, python_env()) as process:
        for expected, number in zip(("ready\n", "cleaned up\n"), case.signals):
            assert process.stdout.readline() == expected, process.communicate(timeout=PATIENCE)
            process.send_signal(number)
        output, error = process.communicate(timeout=PATIENCE)
    assert (process.returncode, error) == (128 + case.signals[0], case.error + "\n")
    if len(case.signals) == 1:
        assert output == "cleaned up\n"


def test_json_is_a_whole_list_or_nothing(monkeypatch, capsys):
    """Interrupted after its first row, the analysis prints nothing of the
    list."""
    exact = analyse.exact_success
    calls = []

    def interrupted_second(*arguments, **keywords):
        calls.append(arguments)
        if len(calls) == 2:
            raise KeyboardInterrupt
        return exact(*arguments, **keywords)

    monkeypatch.setattr(analyse, "exact_success", interrupted_second)
    assert analyse.run(["--exact-only", "--json", "--base-units", "5", "1"]) == 130
    output, error = capsys.readouterr()
    assert output == "" and error == "analyse: interrupted\n"


@POSIX_ONLY
def test_ctrl_c_ends_the_live_stats_windows_wait(tmp_path):
    """The window set to stay open for a day still lets Ctrl-C through."""
    code = textwrap.dedent("""\
        import sys
        from tools import command_line
        from hostkit import settings
        import Live_Graph

        def main(argv):
            settings.configure(graph_close_after=86400)
            window = Live_Graph.LiveGraph("Live Stats", "Vesmira", None, 100)
            window.update_graph("Vesmira", [1, 2], [101, 99], 1)
            window.keep_alive()
            print("waiting", flush=True)
            window.run()
            return 0

        sys.exit(command_line.run(main, "demo"))
        """)
    with command([sys.executable, "-c", code], tmp_path, python_env()) as process:
        assert process.stdout.readline() == "waiting\n", process.communicate(timeout=PATIENCE)
        time.sleep(WINDOW_SETTLES)  # until the window has drawn itself and waits for nothing but its timer
        process.send_signal(signal.SIGINT)
        output, error = process.communicate(timeout=PATIENCE)
    assert (process.returncode, error) == (130, "demo: interrupted\n")
