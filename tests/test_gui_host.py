"""The host guide's GUI host (docs/host-guide/gui_host/): a Tk window on the
main thread and the live run on a worker thread, here at the simulated
host's table (its Rotamat, found on the path).

Each run goes through a harness that wraps the Tcl interpreter of every Tk
root, so that any Tk call made from a thread other than the main one is
recorded: Tcl would pass such calls across silently."""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from testkit.helpers import ROOT
from platform_facts import signals_from_another_process
from test_docs import named_block

GUI_HOST = Path(ROOT) / "docs" / "host-guide" / "gui_host"
# The example plays the simulated host's table, whose Rotamat carries no
# annotations: the type-check recipe gets a typed one.
TYPED_ROTAMAT = Path(ROOT) / "tests" / "typed_host" / "Rotamat.py"

HARNESS = '''
import json, sys, threading, tkinter

off_gui_thread = []


class CheckedTcl:
    """The Tcl interpreter of a root, noting every call off the main thread."""

    def __init__(self, tcl):
        self._tcl = tcl

    def __getattr__(self, name):
        attribute = getattr(self._tcl, name)
        if not callable(attribute):
            return attribute

        def checked(*args, **keywords):
            if threading.current_thread() is not threading.main_thread():
                off_gui_thread.append(f"{name}{args[:2]!r} on {threading.current_thread().name}")
            return attribute(*args, **keywords)
        return checked


made = tkinter.Tk.__init__


def made_checked(self, *args, **keywords):
    made(self, *args, **keywords)
    self.tk = CheckedTcl(self.tk)


tkinter.Tk.__init__ = made_checked

import host
from hostkit import storage

goal, stop_after = float(sys.argv[1]), int(sys.argv[2])
root = tkinter.Tk()
app = host.App(root, goal=goal, max_loss=50)


def drive():
    if app.worker is None and app.outcome:
        app.close()
        return
    if stop_after and len(app.drawn) >= stop_after:
        app.stop_button.invoke()
    root.after(20, drive)


root.after(0, app.start)
root.after(20, drive)
root.mainloop()
stored = None
if storage.last_run_file:
    with open(storage.last_run_file, encoding="utf-8") as stream:
        stored = json.load(stream)
print(json.dumps({"outcome": app.outcome, "off_gui_thread": off_gui_thread, "stored": stored,
                  "drawn": [[list(p.xs), list(p.balances)] for p in app.drawn]}))
'''

# A window that draws on the run's own thread, as a host without a queue would.
DRAWS_ON_THE_RUN_THREAD = """
import tkinter

_draw = LiveGraph.update_graph


def update_graph(self, strategy_name, spins, balances, stake):
    tkinter._get_default_root().title(f"balance {balances[-1]}")
    _draw(self, strategy_name, spins, balances, stake)


LiveGraph.update_graph = update_graph
"""


@pytest.fixture
def host_folder(tmp_path):
    folder = tmp_path / "host"
    shutil.copytree(GUI_HOST, folder, ignore=shutil.ignore_patterns("__pycache__"))
    return folder


def play(folder, goal, stop_after):
    environment = dict(
        os.environ,
        SIMHOST_SEED="3",
        SIMHOST_DATA_DIR=str(folder.parent / "runs"),
        SIMHOST_OUTBOX_DIR=str(folder.parent / "outbox"),
    )
    finished = subprocess.run(
        [sys.executable, "-c", HARNESS, str(goal), str(stop_after)],
        cwd=folder,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert finished.returncode == 0, finished.stderr
    return json.loads(finished.stdout.splitlines()[-1])


@pytest.mark.parametrize(
    "goal, stop_after, outcome",
    [
        pytest.param(5, 0, "Finished", id="a run plays to its end and the window shows what was stored"),
        pytest.param(1000, 3, "Stopped: nothing stored", id="Stop ends the run at its next window update"),
    ],
)
def test_the_gui_host_draws_on_the_gui_thread_only(host_folder, goal, stop_after, outcome):
    seen = play(host_folder, goal, stop_after)
    assert seen["outcome"] == outcome
    assert seen["off_gui_thread"] == []
    xs, balances = seen["drawn"][-1]
    if stop_after:
        assert seen["stored"] is None
        assert len(seen["drawn"]) >= stop_after
    else:
        # The last drawing is the run's final graph, as the run stored it.
        assert [xs, balances] == [seen["stored"]["spins"], seen["stored"]["balances"]]
        assert balances[-1] >= 100 + goal


def test_a_window_drawn_from_the_run_thread_is_caught(host_folder):
    with open(host_folder / "Live_Graph.py", "a", encoding="utf-8") as stream:
        stream.write(DRAWS_ON_THE_RUN_THREAD)
    seen = play(host_folder, 5, 0)
    assert seen["off_gui_thread"] and all("on live run" in call for call in seen["off_gui_thread"])


@signals_from_another_process
@pytest.mark.alone
def test_ctrl_c_stops_the_run_and_ends_the_host(host_folder):
    # Two seconds a spin: the run is still going when Ctrl-C comes.
    runs = host_folder.parent / "runs"
    environment = dict(
        os.environ,
        SIMHOST_SPIN_SECONDS="2",
        SIMHOST_DATA_DIR=str(runs),
        SIMHOST_OUTBOX_DIR=str(host_folder.parent / "outbox"),
    )
    host = subprocess.Popen(
        [sys.executable, "host.py", "--start"],
        cwd=host_folder,
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        time.sleep(4)
        host.send_signal(signal.SIGINT)
        _, stderr = host.communicate(timeout=60)
    finally:
        host.kill()
    assert host.returncode == -signal.SIGINT, stderr
    # The run was stopped at a bet's end, not cut off with the process.
    assert "Last run: Stopped: nothing stored\n" in stderr and stderr.rstrip().endswith("KeyboardInterrupt")
    assert not runs.exists() or not any(runs.iterdir())


@pytest.mark.alone
def test_the_checker_passes_the_gui_host_as_the_guide_runs_it():
    command = shlex.split(named_block("check-gui-host"))
    assert command[:3] == ["python", "-m", "vesmira_hostcheck"]
    finished = subprocess.run(
        [sys.executable, *command[1:], "--rounds", "2", "--json"], cwd=ROOT, capture_output=True, text=True, timeout=300
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    report = json.loads(finished.stdout)
    assert {clause["verdict"] for clause in report["clauses"]} == {"PASS"}, finished.stdout
    assert f"Live_Graph from {GUI_HOST}" in report["clauses"][0]["detail"]


TYPE_ERROR = '\nwhole: int = "not a number"\n'
# The recipe is a line of the POSIX shell, as the guide gives it; mypy's
# verdict on the stubs and the host does not depend on the platform.
POSIX_RECIPE = pytest.mark.skipif(sys.platform == "win32", reason="the type-check recipe is a POSIX shell line")


@POSIX_RECIPE
@pytest.mark.parametrize(
    "broken",
    [None, "Rotamat.py", "Percentages.py", "Live_Graph.py"],
    ids=lambda broken: f"a type error in {broken}" if broken else "every module typed",
)
def test_the_typecheck_recipe_checks_every_host_module(host_folder, broken):
    shutil.copy(TYPED_ROTAMAT, host_folder)
    # The stubs where `pip install --target` puts them.
    for stubs in ("src/strategy/Vesmira-stubs", "src/installer/Add_strategy_Vesmira-stubs"):
        shutil.copytree(Path(ROOT) / stubs, host_folder / Path(stubs).name)
    if broken:
        with open(host_folder / broken, "a", encoding="utf-8") as stream:
            stream.write(TYPE_ERROR)
    environment = dict(
        os.environ,
        HOST=str(host_folder),
        MYPY_CACHE_DIR=str(host_folder.parent / "mypy-cache"),
        PATH=os.pathsep.join([os.path.dirname(sys.executable), os.environ["PATH"]]),
    )
    finished = subprocess.run(
        ["sh", "-e", "-c", named_block("typecheck-host")],
        cwd=host_folder.parent,
        env=environment,
        capture_output=True,
        text=True,
        timeout=600,
    )
    if broken:
        assert finished.returncode == 1 and f"{broken}:" in finished.stdout, finished.stdout + finished.stderr
    else:
        assert finished.returncode == 0, finished.stdout + finished.stderr
