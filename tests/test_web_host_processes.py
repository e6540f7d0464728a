"""Nothing of the web table outlives the process that started it: the
table's server and the host's browser (with every process the browser
starts) end whether that process lets go of them or ends in any other way,
and the browser's profile folder goes with them.

A stand-in browser shows the guard's work without Chromium: it starts one
helper in its process group and one that leaves it, writes into its
profile, leaves a folder in its temporary folder, and can be made deaf to
SIGTERM (its helpers inherit that).
"""

import contextlib
import json
import os
import signal
import subprocess
import sys
import textwrap
import uuid

import pytest

# Skipped before the imports below, which need the web host: it is Linux's.
if sys.platform == "win32":
    pytest.skip(
        "the web host is Linux's: its browser guard uses prctl, process groups and /proc", allow_module_level=True
    )

from webhost.browser_window import BrowserGuard
from testkit.helpers import PROCESS_MARK, marked_processes, python_env, wait_until

pytestmark = [pytest.mark.once, pytest.mark.alone]

FAKE_BROWSER = textwrap.dedent("""\
    import os, signal, subprocess, sys, tempfile, time
    profile = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--user-data-dir="))
    if "--deaf" in sys.argv:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if "--exit" in sys.argv:
        sys.exit(3)
    helper = [sys.executable, "-c", "import time\\nwhile True: time.sleep(1)"]
    subprocess.Popen(helper)
    subprocess.Popen(helper, start_new_session=True)
    with open(os.path.join(profile, "Preferences"), "w") as stream:
        stream.write("{}")
    tempfile.mkdtemp(prefix="browser-singleton-")
    print("ready", flush=True)
    while True:
        time.sleep(1)
""")

# Starts the table's server and the guarded stand-in browser, as the demo
# does, says where they are, and waits for the test to end it.
STARTER = textwrap.dedent("""\
    import json, sys, time
    from webhost.browser_window import BrowserGuard
    from webtable.table_process import TableProcess
    server = TableProcess()
    guard = BrowserGuard([sys.executable, sys.argv[1], *sys.argv[2:]])
    first = guard.first_message(30)
    print(json.dumps({"server": server.pid, "guard": guard.process.pid, **first}), flush=True)
    if sys.stdin.readline() == "let go\\n":
        guard.release()
        server.stop()
        print("let go", flush=True)
    time.sleep(600)
""")


@contextlib.contextmanager
def starter(tmp_path, *browser_flags):
    """The starter in a session of its own, marked so that everything it
    starts can be found: (process, mark, its first line), once the browser
    is ready. The starter is killed at the end, whatever happened."""
    fake = tmp_path / "fake_browser.py"
    fake.write_text(FAKE_BROWSER)
    script = tmp_path / "starter.py"
    script.write_text(STARTER)
    mark = uuid.uuid4().hex
    process = subprocess.Popen(
        [sys.executable, str(script), str(fake), *browser_flags],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        start_new_session=True,
        env=python_env({"TMPDIR": str(tmp_path), PROCESS_MARK: mark}),
    )
    try:
        started = json.loads(process.stdout.readline())
        assert "started" in started, started
        log = os.path.join(started["profile"], "browser.log")
        assert wait_until(lambda: os.path.exists(log) and "ready" in open(log).read(), 30)
        yield process, mark, started
    finally:
        process.kill()
        process.wait()
        process.stdin.close()
        process.stdout.close()


def let_go(process):
    process.stdin.write("let go\n")
    process.stdin.flush()
    assert process.stdout.readline() == "let go\n"


ENDINGS = {
    "killed": lambda process: process.kill(),
    "terminated": lambda process: process.terminate(),
    "hung up": lambda process: process.send_signal(signal.SIGHUP),
    # A terminal's Ctrl-C goes to the whole foreground process group.
    "Ctrl-C": lambda process: os.killpg(process.pid, signal.SIGINT),
    "lets go": let_go,
}


@pytest.mark.parametrize(
    "ending, browser_flags",
    [
        pytest.param("killed", (), id="starter killed"),
        pytest.param("terminated", (), id="starter terminated"),
        pytest.param("hung up", (), id="starter hung up"),
        pytest.param("Ctrl-C", (), id="Ctrl-C to the starter's group"),
        pytest.param("lets go", (), id="starter lets go"),
        pytest.param("killed", ("--deaf",), id="starter killed, browser deaf to SIGTERM"),
    ],
)
def test_nothing_outlives_the_starter(tmp_path, ending, browser_flags):
    with starter(tmp_path, *browser_flags) as (process, mark, started):
        # The server, the guard, the browser and both its helpers.
        assert len(marked_processes(mark) - {process.pid}) == 5
        ENDINGS[ending](process)
        all_gone = wait_until(lambda: not marked_processes(mark) - {process.pid}, 20)
        assert all_gone, [open(f"/proc/{pid}/cmdline").read() for pid in marked_processes(mark) - {process.pid}]
        # The profile was made in the starter's temporary folder: nothing new is left there.
        assert sorted(entry.name for entry in tmp_path.iterdir()) == ["fake_browser.py", "starter.py"]


def test_a_browser_that_ends_by_itself_keeps_its_log_until_let_go(tmp_path, monkeypatch):
    fake = tmp_path / "fake_browser.py"
    fake.write_text(FAKE_BROWSER)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    guard = BrowserGuard([sys.executable, str(fake), "--exit"])
    try:
        first = guard.first_message(30)
        assert wait_until(lambda: guard.browser_status() is not None, 30)
        assert guard.browser_status() == 3
        assert os.path.exists(os.path.join(first["profile"], "browser.log"))
    finally:
        guard.release()
    assert guard.process.returncode == 0
    assert [entry.name for entry in tmp_path.iterdir()] == ["fake_browser.py"]


def test_a_browser_that_cannot_start_says_why(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    guard = BrowserGuard(["/nonexistent/browser"])
    try:
        assert guard.first_message(30) == {"failed": "No such file or directory"}
    finally:
        guard.release()
    assert list(tmp_path.iterdir()) == []
