"""A host written from the host guide alone (tests/newcomer_host/:
a table whose dealer runs on its own clock, and the host functions that
wait where the guide says) plays correct live runs, installed as the guide
tells an unfrozen host: the two modules in the host's own folder."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import Add_strategy_Vesmira
import Vesmira

from testkit.helpers import HOST_DIR

HOST_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "newcomer_host")


@pytest.fixture
def host_folder(tmp_path):
    folder = tmp_path / "host"
    shutil.copytree(HOST_SOURCE, folder, ignore=shutil.ignore_patterns("__pycache__"))
    # The host's page: the simulated host's, with its Quenthar option.
    shutil.copy(os.path.join(HOST_DIR, "index.html"), folder)
    # What `pip install --target` leaves of the two modules (the build under
    # test, whichever it is).
    for module in (Vesmira, Add_strategy_Vesmira):
        shutil.copy(module.__file__, folder)
    return folder


@pytest.mark.alone  # its dealer closes the bets on its own clock
@pytest.mark.parametrize("seed", [1, 4])
def test_a_host_written_from_the_guide_plays_a_correct_run(host_folder, seed):
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    finished = subprocess.run(
        [sys.executable, "host.py", str(seed)],
        cwd=host_folder,
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert finished.returncode == 0, finished.stderr
    report = json.loads(finished.stdout.splitlines()[-1])

    assert all(path.startswith(str(host_folder)) for path in report["modules"])
    assert report["page"] == str(host_folder / "index.html")
    assert (host_folder / "index.html").read_text().count('<option value="Vesmira">Vesmira</option>') == 1
    assert_correct_run(report)


def assert_correct_run(report):
    """The live run that the newcomer's host script reports (the last line
    of its output) ended, and its ledger is the table's money."""
    record = report["stored"]["record"]
    assert record[7] in ("Won", "Lost")
    # The run's ledger is the table's money: every chip was placed in time.
    assert round(record[6] * 100) == report["table_cents"]
    assert report["refused"] == 0
    spins, balances = report["stored"]["lists"]
    assert len(spins) == len(balances) >= 2
    # Two centre clicks before every bet (the graph's last point is the close).
    assert report["clicks"]["centre"] == 2 * (len(spins) - 1)
