"""Live runs of the product at the simulated table, with the real Live Stats
window on the test display: outcome, stored data, report, the ledger against
the table's own account of the money, and a screenshot of the window."""

import email
import email.policy
import json
import os
import re

import pytest

from testkit.helpers import run_python, run_tool
import wine_gaps

OUTCOMES = {"Won", "Lost", "Tied", "Table Limit"}

LIVE_RUN = """
import json
import Rotamat
from hostkit import report, storage
from hostkit import settings as host_settings
host_settings.configure(seed={seed}, chips={chips!r}, spin_seconds=0, data_dir={data!r}, outbox_dir={outbox!r},
                        graph_close_after=0.3, graph_snapshot={snapshot!r})
table = Rotamat.open_table("Casino", "Table", seed={seed}, player_balance={balance!r})
import Vesmira
answer = Vesmira.Vesmira_Strategy("Casino", "Table", "EUR", {base_unit!r}, {balance!r}, {goal!r}, {max_loss!r},
                                  1, "player@example.com", "test", True)
print(json.dumps({{"answer": answer, "table_balance": table.balance, "spins": table.spins,
                  "refused": table.refused_chips, "run_file": storage.last_run_file, "report": report.last_report}}))
"""


@pytest.mark.parametrize(
    "seed, chips, base_unit, balance, goal, max_loss",
    [
        (1, (1, 5, 25, 100), 5, 100, 20, 50),
        (2, (1, 5, 25, 100), 1, 100, 5, 10),
        (3, (0.5, 1, 5), 0.5, 50.0, 2.5, 5.0),  # float amounts, every stake made of whole chips
    ],
)
@pytest.mark.alone  # the window is read back from the shared display
def test_live_run_books_exactly_the_money_that_moved(tmp_path, seed, chips, base_unit, balance, goal, max_loss):
    snapshot = tmp_path / "live-stats.png"
    result = run_python(
        LIVE_RUN.format(
            seed=seed,
            chips=chips,
            data=str(tmp_path / "runs"),
            outbox=str(tmp_path / "outbox"),
            snapshot=str(snapshot),
            balance=balance,
            base_unit=base_unit,
            goal=goal,
            max_loss=max_loss,
        ),
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    run = json.loads(result.stdout.splitlines()[-1])
    assert run["answer"] is None and run["spins"] > 0 and run["refused"] == 0

    saved = json.load(open(run["run_file"]))
    record = saved["record"]
    assert len(record) == 9 and record["result"] in OUTCOMES
    assert record["strategy"] == "Vesmira" and record["base_unit"] == base_unit
    assert len(saved["spins"]) == len(saved["balances"]) and saved["balances"][-1] == record["balance"]
    # The ledger of the run against the table's account of the player's money.
    assert round(record["balance"], 2) == round(run["table_balance"], 2)

    with open(run["report"], "rb") as stream:
        message = email.message_from_binary_file(stream, policy=email.policy.default)
    assert message["To"] == "player@example.com" and record["result"] in message["Subject"]
    assert f"Final balance:    {record['balance']}" in message.get_content()

    from PIL import Image

    image = Image.open(snapshot).convert("RGB")
    colours = {colour: count for count, colour in image.getcolors(maxcolors=1 << 20)}
    assert len(colours) >= wine_gaps.LEAST_COLOURS_OF_A_DRAWN_WINDOW
    assert sum(n for (r, g, b), n in colours.items() if g > 150 and r < 100 and b < 150) > 100


WINDOW_OF_ZERO = """
import json
import Rotamat
from hostkit import report, storage
from hostkit import settings as host_settings
host_settings.configure(seed=8, chips=(1, 5, 25, 100), spin_seconds=0, betting_window_seconds=0,
                        data_dir={data!r}, outbox_dir={outbox!r})
table = Rotamat.open_table("Casino", "Table", seed=8, player_balance=100)
import Vesmira
Vesmira.Vesmira_Strategy("Casino", "Table", "EUR", 5, 100, 10, 20, 1, "player@example.com", "test", False)
print(json.dumps({{"spins": table.spins, "refused": table.refused_chips, "run_file": storage.last_run_file}}))
"""


def test_live_run_settles_with_a_betting_window_of_zero(tmp_path):
    """A window of 0 takes no chip, yet the run goes on spin by spin to its
    end instead of waiting for ever."""
    result = run_python(
        WINDOW_OF_ZERO.format(data=str(tmp_path / "runs"), outbox=str(tmp_path / "outbox")), timeout=120
    )
    assert result.returncode == 0, result.stderr
    run = json.loads(result.stdout.splitlines()[-1])
    assert run["spins"] > 0 and run["refused"] > 0
    assert json.load(open(run["run_file"]))["record"]["result"] in OUTCOMES


def test_demo_command(tmp_path):
    result = run_tool(
        "demo.py",
        "--runs",
        "2",
        "--seed",
        "5",
        "--window-seconds",
        "0.3",
        "--spin-seconds",
        "0",
        "--data-dir",
        str(tmp_path / "runs"),
        "--outbox",
        str(tmp_path / "outbox"),
    )
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "Optimal base unit: " in out and "Success percentage with base unit " in out
    assert out.count("Run record: ") == 2 and out.count("agrees with the run's final balance") == 2
    percentages = re.findall(r"([\d.]+) %", out)
    assert len(percentages) == 3 and all(re.fullmatch(r"\d+\.\d\d", p) for p in percentages), percentages
    # One stem per run for its data, report and screenshot.
    stems = sorted(name[:-5] for name in os.listdir(tmp_path / "runs") if name.endswith(".json"))
    assert len(stems) == 2
    assert sorted(os.listdir(tmp_path / "runs")) == sorted([s + ".json" for s in stems] + [s + ".png" for s in stems])
    assert sorted(os.listdir(tmp_path / "outbox")) == [s + ".eml" for s in stems]
    # The second run starts from the first one's final balance, of the same type.
    first, second = (json.load(open(tmp_path / "runs" / f"{s}.json"))["record"] for s in stems)
    assert second["initial_balance"] == first["balance"] and type(second["initial_balance"]) is type(first["balance"])
    assert f"Live run 2 with base unit {first['base_unit']} from balance {first['balance']} ..." in out
    for stem in stems:
        assert f"Run data: {tmp_path / 'runs' / stem}.json" in out


# The table pays one cent more than the stake's worth on every spin: its
# account of the player's money drifts from the run's own ledger.
LEDGER_DIFFERS = """
import sys
import Rotamat
from tools import demo
spin = Rotamat.Table._spin
def generous_spin(self):
    self.balance_cents += 1
    return spin(self)
Rotamat.Table._spin = generous_spin
sys.exit(demo.run({argv!r}))
"""


def test_demo_fails_naming_the_run_whose_ledger_the_table_contradicts(tmp_path):
    argv = [
        "--runs",
        "2",
        "--no-window",
        "--spin-seconds",
        "0",
        "--data-dir",
        str(tmp_path / "runs"),
        "--outbox",
        str(tmp_path / "outbox"),
    ]
    result = run_python(LEDGER_DIFFERS.format(argv=argv), timeout=300)
    assert result.returncode == 1, result.stderr
    assert result.stdout.count("DIFFERS from the run's final balance") == 2
    lines = result.stderr.splitlines()
    assert [line.split(":")[:3] for line in lines] == [["demo", " error", " run 1"], ["demo", " error", " run 2"]]
    assert all("while the run's ledger ends at" in line for line in lines), lines
