"""What the demos print: their two offline steps at a table (the optimal
base unit, then its success percentage beside the exact figures), the
report of each live run, and their ending: status 1, with each run named,
when a run's ledger and the table's money disagree or a report was not
sent."""

import argparse
import json
import sys
import time
from collections.abc import Callable
from types import ModuleType
from typing import Any

from tools.chain_solver import ExactFigures, exact_success
from hostkit import report, storage
from roulette import to_cents


def like(value: float, model: object) -> float:
    """`value` as an int when `model` is one and the value is whole, so
    amounts print the same way from run to run."""
    return int(value) if isinstance(model, int) and value == int(value) else value


def percent(value: float) -> str:
    return f"{value:.2f} %"


def offline_steps(
    vesmira: ModuleType, casino: str, table: str, currency: str, balance: float, goal: float, max_loss: float
) -> tuple[float, ExactFigures]:
    """The demos' first two steps at a table: the optimal base unit among its
    chips, then its success percentage beside the exact figures for a fair
    wheel, each printed with its time. Gives the base unit and the exact
    figures."""
    started = time.monotonic()
    base_unit, percentage = vesmira.Vesmira_Optimal_Base_Unit(casino, table, currency, balance, goal, max_loss)
    print(
        f"Optimal base unit: {base_unit} ({percent(percentage)} of 10000 simulated runs reach the goal; "
        f"{time.monotonic() - started:.1f} s)"
    )
    started = time.monotonic()
    success = vesmira.Vesmira_Percentage(base_unit, balance, goal, max_loss, False)
    exact = exact_success(base_unit, balance, goal, max_loss)
    print(
        f"Success percentage with base unit {base_unit}: {percent(success)} "
        f"(exact for a fair wheel: {percent(100 * exact['probability'])}; {time.monotonic() - started:.1f} s)"
    )
    return base_unit, exact


def stored_record() -> dict[str, Any]:
    """The record of the run stored last."""
    path = storage.last_run_file
    assert path is not None, "no run was stored"
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)["record"]


def cannot_start(number: int, start_balance: float, max_loss: float) -> bool:
    """True, after one line saying so, when run `number` would start with
    less money than its loss limit: it would bet money the player does not
    have, chips the table refuses while the run books them."""
    if start_balance >= max_loss:
        return False
    print(
        f"Runs stopped before run {number}: the player's money at the table ({start_balance}) is "
        f"below the loss limit {max_loss}."
    )
    return True


def live_runs(
    arguments: argparse.Namespace, base_unit: float, play: Callable[[int, float], tuple[list[str], float]]
) -> list[str]:
    """The demo's live runs, one after another, each from the player's money
    as the table holds it after the one before: `play(number,
    start_balance)` plays one and gives (what went wrong in it, the money
    the table holds). Stops before a run that cannot start. Gives what went
    wrong in all of them."""
    failures = []
    start_balance = arguments.balance
    for number in range(1, arguments.runs + 1):
        print()
        if cannot_start(number, start_balance, arguments.max_loss):
            break
        print(f"Live run {number} with base unit {base_unit} from balance {start_balance} ...", flush=True)
        storage.last_snapshot = None
        run_failures, start_balance = play(number, start_balance)
        failures += run_failures
    return failures


def print_run(
    number: int,
    record: dict[str, Any],
    held: float,
    played: str,
    shown: float | None = None,
    checks: tuple[str, ...] | list[str] = (),
    snapshot: tuple[str, str | None] | None = None,
) -> list[str]:
    """Prints the report of live run `number`: its record, what it played
    (`played`, one line), the table's account of the player's money `held`
    (and the amount the table's page shows, `shown`) against the run's final
    balance, the lines of the demo's own `checks`, where its data, report
    and screenshot (`snapshot`: (label, path)) went. Returns what went wrong
    in it, one line each, naming the run."""
    failures = []
    print(f"Run record: {json.dumps(record)}")
    print(played)
    agrees = to_cents(record["balance"]) == to_cents(held) and (shown is None or to_cents(shown) == to_cents(held))
    page = "" if shown is None else f", the page shows {shown:.2f}"
    print(
        f"Table's account of the player's money: {held}{page} "
        f"({'agrees with' if agrees else 'DIFFERS from'} the run's final balance {record['balance']})"
    )
    if not agrees:
        failures.append(
            f"run {number}: the table holds {held}{page}, while the run's ledger ends at {record['balance']}"
        )
    for line in checks:
        print(line)
    print(f"Run data: {storage.last_run_file}")
    if report.last_report_error:
        failures.append(f"run {number}: its report e-mail was not sent")
        print(f"Report e-mail: NOT SENT: {report.last_report_error}")
    else:
        print(f"Report e-mail: {report.last_report}")
    if snapshot and snapshot[1]:
        print(f"{snapshot[0]}: {snapshot[1]}")
    return failures


def ending(command: str, failures: list[str]) -> int:
    """The demo's exit status: 0, or 1 after one line on standard error for
    each failure."""
    for failure in failures:
        print(f"{command}: error: {failure}", file=sys.stderr)
    return 1 if failures else 0
