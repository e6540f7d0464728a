"""Demonstration at a roulette table on the web: the reference host plays
the Vesmira strategy in Chromium, clicking the page with the mouse.

1. The optimal base unit among the table's chips (read from the page), with
   its percentage.
2. The success percentage for that base unit (beside the exact probability
   for a fair wheel).
3. Live runs at the table with the Live Stats window, each followed by its
   run record, the table's own account of the player's money, the clicks
   the host made against the clicks the table recorded, and a screenshot
   of the whole screen (the table and the Live Stats window).

Exits with 0 only when every run's ledger agrees with the table and every
click was recorded exactly once, on what it was meant for.
"""

from tools import command_line

command_line.starting(__name__, "demo-web")  # before the imports, which take seconds
# The web host's modules open the X display as they are imported.
command_line.require_display(__name__, "demo-web")

import argparse
import os
import sys
import time

from tools import hosts

# The strategy imports its host's modules by name: here the reference
# host's.
hosts.use_host("web")

import Rotamat
from tools import run_options
from tools.demo_report import ending, like, live_runs, offline_steps, print_run, stored_record
from hostkit import settings as host_settings
from hostkit import storage
from tools.web_run_checks import click_report, cycle_note
from webtable.table_process import TableProcess, TableProcessError

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASINO = "Web Casino"
TABLE = "European Roulette 1"
CURRENCY = "EUR"
# The demo table's settings where the environment sets none.
DEMO_DEFAULTS = {
    "chips": (1, 5, 25, 100),
    "seed": 2026,
    "data_dir": os.path.join(ROOT, "runs"),
    "outbox_dir": os.path.join(ROOT, "outbox"),
    "spin_seconds": 0.5,
    "graph_close_after": 3.0,
    "betting_window_seconds": 1.5,
}
RESULT_SECONDS = 0.5  # the number stays on show this long before the next round


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    def add_bet_seconds(parser):
        run_options.add_setting_option(parser, "--bet-seconds", "the table's betting window", DEMO_DEFAULTS)

    def check_bet_seconds(parser, arguments):
        if arguments.bet_seconds < Rotamat.MIN_SECONDS_LEFT + 0.4:
            parser.error(
                f"{arguments.sources['bet_seconds']}: must be at least "
                f"{Rotamat.MIN_SECONDS_LEFT + 0.4:g}, the time the host needs to place a stake"
            )

    return run_options.parse_demo_arguments(
        argv,
        "make demo-web ARGS=...",
        __doc__.splitlines()[0],
        DEMO_DEFAULTS,
        spin_meaning="the table's time from 'no more bets' to the number",
        data_meaning="where run data, the table's event log and screenshots are stored",
        add_more=add_bet_seconds,
        check_more=check_bet_seconds,
    )


def screenshot(folder, stem):
    from PIL import ImageGrab

    path = os.path.join(folder, stem + "-screen.png")
    os.makedirs(folder, exist_ok=True)
    ImageGrab.grab(xdisplay=os.environ.get("DISPLAY")).save(path)
    return path


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    # Imported once the settings are checked: it reads the seed at import.
    import Percentages

    host_settings.configure(
        seed=arguments.seed,
        chips=arguments.chips,
        data_dir=arguments.data_dir,
        outbox_dir=arguments.outbox,
        graph_close_after=arguments.window_seconds,
        graph_snapshot=arguments.snapshots,
    )
    Percentages.seed(arguments.seed)
    os.makedirs(arguments.data_dir, exist_ok=True)
    event_log = os.path.join(arguments.data_dir, "webtable-" + time.strftime("%Y%m%d-%H%M%S") + ".jsonl")
    with TableProcess(
        seed=arguments.seed,
        balance=arguments.balance,
        chips=arguments.chips,
        bet_seconds=arguments.bet_seconds,
        closed_seconds=arguments.spin_seconds,
        result_seconds=RESULT_SECONDS,
        casino=CASINO,
        table=TABLE,
        log=event_log,
    ) as server:
        try:
            table = Rotamat.open_table(CASINO, TABLE, server.url)
            return play(arguments, server, table, event_log)
        finally:
            Rotamat.close_all_tables()


def play(arguments, server, table, event_log):
    import Vesmira

    balance, goal, max_loss = arguments.balance, arguments.goal, arguments.max_loss
    print(
        f"Web table: {CASINO}, {TABLE} at {server.url} in Chromium, chips "
        f"{', '.join(map(str, Rotamat.get_base_units(CASINO, TABLE, CURRENCY)))} {CURRENCY}, "
        f"single-zero wheel (seed {arguments.seed}); betting window {arguments.bet_seconds:g} s, "
        f"{arguments.spin_seconds:g} s to the number."
    )
    print(f"Starting balance {balance}, goal +{goal}, loss limit {max_loss}.")
    print()
    base_unit, exact = offline_steps(Vesmira, CASINO, TABLE, CURRENCY, balance, goal, max_loss)

    def play_one(number, start_balance):
        first_click = len(table.clicks)
        rounds_before = server.account()["rounds_finished"]
        started = time.monotonic()
        Vesmira.Vesmira_Strategy(
            CASINO,
            TABLE,
            CURRENCY,
            base_unit,
            start_balance,
            goal,
            max_loss,
            number,
            arguments.to,
            "demo",
            not arguments.no_window,
        )
        record = stored_record()
        account = server.account()
        log = server.log()
        clicks = click_report(table.clicks[first_click:], table.clicks_before + first_click, log)
        held = like(account["balance_cents"] / 100, record["balance"])
        shown = table.state()["balanceCents"] / 100  # as the host reads it from the page
        kinds = ", ".join(f"{count} {kind}" for kind, count in sorted(clicks["kinds"].items()))
        click_line = (
            f"Clicks: {clicks['sent']} sent, {clicks['recorded']} recorded by the table ({kinds}); "
            + (
                "each recorded exactly once on its target"
                if clicks["exactly_once"]
                else f"NOT exactly once: missing {clicks['missing']}, doubled {clicks['doubled']}, "
                f"misplaced {clicks['misplaced']}"
            )
            + (
                f"; click to table {clicks['latency_ms_median']:.1f} ms median, "
                f"{clicks['latency_ms_max']:.1f} ms at most"
                if clicks["latency_ms_median"] is not None
                else ""
            )
        )
        shot = storage.last_snapshot or screenshot(arguments.data_dir, storage.last_run_stem)
        failures = print_run(
            number,
            record,
            held,
            f"Rounds dealt during the run: {account['rounds_finished'] - rounds_before} "
            f"({time.monotonic() - started:.1f} s{cycle_note(log)})",
            shown=shown,
            checks=[click_line],
            snapshot=("Screenshot of the screen", shot),
        )
        if not clicks["exactly_once"]:
            failures.append(f"run {number}: its clicks were not each recorded exactly once on their target")
        return failures, held

    failures = live_runs(arguments, base_unit, play_one)
    print()
    print(f"Table's event log: {event_log}")
    return ending("demo-web", failures)


def run(argv: list[str] | None = None) -> int:
    try:
        return command_line.run(main, "demo-web", argv)
    except (Rotamat.WebTableError, Rotamat.BrowserError, TableProcessError) as error:
        print(f"demo-web: error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(run())
