"""`make demo-web`: its checked options, and short runs at the web table
whose every ledger and click must agree with the table (status 0)."""
import re

import pytest
from PIL import Image

from helpers import run_tool


def run_demo(*arguments, environment=None, timeout=60):
    return run_tool("demo_web.py", *arguments, env_extra=environment, timeout=timeout)


@pytest.mark.parametrize("arguments, environment, named", [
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
])
def test_bad_input_ends_with_status_2_and_one_line(arguments, environment, named):
    finished = run_demo(*arguments, environment=environment)
    assert finished.returncode == 2
    assert finished.stdout == ""
    assert finished.stderr.count("\n") == 1 and named in finished.stderr


@pytest.mark.web
def test_runs_at_the_web_table_agree_with_it(tmp_path):
    finished = run_demo("--runs", "2", "--balance", "20", "--goal", "5", "--max-loss", "10", "--bet-seconds", "1.2",
                        "--spin-seconds", "0.3", "--window-seconds", "0", "--data-dir", str(tmp_path / "runs"),
                        "--outbox", str(tmp_path / "outbox"), environment={"SIMHOST_CHIPS": "5,25"}, timeout=300)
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
