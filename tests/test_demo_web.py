"""`make demo-web`: its checked options, and short runs at the web table
whose every ledger and click must agree with the table (status 0)."""

import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import pytest
from PIL import Image

from testkit.helpers import PROCESS_MARK, marked_processes, python_env, run_tool, tool, wait_until

# The web demo's host is Linux's.
pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason="the web host's browser guard uses prctl, process groups and /proc"
)


def run_demo(*arguments, environment=None, timeout=60):
    return run_tool("demo_web.py", *arguments, env_extra=environment, timeout=timeout)


@pytest.mark.parametrize(
    "arguments, environment, named",
    [
        (["--bet-seconds", "0.5"], {}, "--bet-seconds"),
        (["--balance", "100.001"], {}, "--balance"),
        (["--runs", "0"], {}, "--runs"),
        (["--goal", "nan"], {}, "--goal"),
        ([], {"SIMHOST_SEED": "x"}, "SIMHOST_SEED"),
        (["--goal", "0.5"], {}, "no chip of the simulated table"),
        (["--balance", "40", "--max-loss", "50"], {}, "--max-loss"),
        (["--to", ""], {}, "--to"),
        (["--data-dir", "/dev/null/runs"], {}, "--data-dir"),
        ([], {"SIMHOST_GRAPH_SNAPSHOT": "/dev/null/shot.png"}, "SIMHOST_GRAPH_SNAPSHOT"),
        # The table's window, too short for the host, named where it came from.
        ([], {"SIMHOST_BETTING_WINDOW_SECONDS": "0.2"}, "environment variable SIMHOST_BETTING_WINDOW_SECONDS: must be"),
        ([], {"SIMHOST_BETTING_WINDOW_SECONDS": "1e300"}, "environment variable SIMHOST_BETTING_WINDOW_SECONDS"),
    ],
)
def test_bad_input_ends_with_status_2_and_one_line(arguments, environment, named):
    finished = run_demo(*arguments, environment=environment)
    assert finished.returncode == 2
    assert finished.stdout == ""
    assert finished.stderr.count("\n") == 1 and named in finished.stderr


@pytest.mark.web
def test_runs_at_the_web_table_agree_with_it(tmp_path):
    finished = run_demo(
        "--runs",
        "2",
        "--balance",
        "20",
        "--goal",
        "5",
        "--max-loss",
        "10",
        "--bet-seconds",
        "1.2",
        "--spin-seconds",
        "0.3",
        "--window-seconds",
        "0",
        "--data-dir",
        str(tmp_path / "runs"),
        "--outbox",
        str(tmp_path / "outbox"),
        environment={"SIMHOST_CHIPS": "5,25"},
        timeout=300,
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    out = finished.stdout
    played = out.count("Run record:")
    assert out.count("agrees with the run's final balance") == played
    assert out.count("each recorded exactly once on its target") == played
    # A lost run can leave the player less money than the loss limit: the
    # next run is then not played.
    assert played == 2 or "Runs stopped before run 2: the player's money at the table" in out
    screenshots = re.findall(r"Screenshot of the screen: (\S+)", out)
    assert len(screenshots) == played >= 1
    for path in screenshots:
        with Image.open(path) as image:
            assert image.size[1] > 900  # the whole screen, not the window alone


# How a demo ends other than by itself: a terminal's Ctrl-C goes to the
# whole foreground process group.
ENDINGS = {
    "SIGTERM": lambda demo: demo.terminate(),
    "SIGKILL": lambda demo: demo.kill(),
    "Ctrl-C": lambda demo: os.killpg(demo.pid, signal.SIGINT),
}


@pytest.mark.web
@pytest.mark.parametrize("ending", list(ENDINGS))
def test_nothing_outlives_the_demo(tmp_path, ending):
    # Short: the browser's socket path in it must stay within the system's limit.
    temporary = pathlib.Path(tempfile.mkdtemp(prefix="demo-", dir="/tmp"))
    mark = uuid.uuid4().hex
    demo = subprocess.Popen(
        tool(
            "demo_web.py",
            "--balance",
            "100",
            "--goal",
            "100",
            "--max-loss",
            "50",
            "--window-seconds",
            "0",
            "--data-dir",
            str(tmp_path / "runs"),
            "--outbox",
            str(tmp_path / "outbox"),
        ),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,
        env=python_env({"TMPDIR": str(temporary), "SIMHOST_CHIPS": "5,25", PROCESS_MARK: mark}),
    )
    try:
        output = b""
        deadline = time.monotonic() + 240
        # A goal out of reach: the run is still playing when the demo is ended.
        while b"\nLive run 1 " not in output:
            ready, _, _ = select.select([demo.stdout], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(demo.stdout.fileno(), 65536) if ready else b""
            assert chunk, output.decode()
            output += chunk
        table_and_browser = marked_processes(mark) - {demo.pid}
        assert len(table_and_browser) > 3  # the table's server, the guard, the browser's processes
        time.sleep(2)  # mid-run
        ENDINGS[ending](demo)
        demo.wait(timeout=30)
        all_gone = wait_until(lambda: not marked_processes(mark), 20)
        assert all_gone, [open(f"/proc/{pid}/cmdline").read() for pid in marked_processes(mark)]
        assert list(temporary.iterdir()) == []
    finally:
        demo.kill()
        demo.wait()
        demo.stdout.close()
        shutil.rmtree(temporary, ignore_errors=True)
