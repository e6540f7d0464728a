"""Demonstration: the Vesmira strategy at a simulated roulette table.

1. The optimal base unit among the table's chips, with its percentage.
2. The success percentage for that base unit (beside the exact probability
   for a fair wheel).
3. Live runs at the table with the Live Stats window, each followed by its
   run record, the table's own account of the player's money, and where the
   data and the report were written.

Runs under `make demo` (which provides a display); `--no-window` runs without
the Live Stats window.
"""

from tools import command_line

command_line.starting(__name__, "demo")  # before the imports, which take seconds

import argparse
import os
import sys

from tools import hosts

hosts.use_host("sim")

import Rotamat
from tools import run_options
from tools.demo_report import ending, like, live_runs, offline_steps, print_run, stored_record
from hostkit import settings as host_settings
from hostkit import storage

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASINO = "Simulated Casino"
TABLE = "European Roulette 1"
CURRENCY = "EUR"
# The demo table's own settings where the environment sets none: chips that
# keep the optimal base unit search short, a fixed seed, and files beside the
# repository.
DEMO_DEFAULTS = {
    "chips": (1, 5, 25, 100),
    "seed": 2026,
    "data_dir": os.path.join(ROOT, "runs"),
    "outbox_dir": os.path.join(ROOT, "outbox"),
    "spin_seconds": 0.05,
    "graph_close_after": 3.0,
}


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    return run_options.parse_demo_arguments(
        argv,
        "make demo ARGS=...",
        __doc__.splitlines()[0],
        DEMO_DEFAULTS,
        spin_meaning="the simulated table's time from 'no more bets' to the result",
        data_meaning="where run data and screenshots are stored",
    )


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    host_settings.configure(
        seed=arguments.seed,
        chips=arguments.chips,
        spin_seconds=arguments.spin_seconds,
        data_dir=arguments.data_dir,
        outbox_dir=arguments.outbox,
        graph_close_after=arguments.window_seconds,
        graph_snapshot=arguments.snapshots,
    )
    # Imported once the settings are checked: it reads the seed at import.
    import Percentages

    Percentages.seed(arguments.seed)
    table = Rotamat.open_table(CASINO, TABLE, seed=arguments.seed, player_balance=arguments.balance)
    import Vesmira

    balance, goal, max_loss = arguments.balance, arguments.goal, arguments.max_loss
    print(
        f"Simulated table: {CASINO}, {TABLE}, chips {', '.join(map(str, arguments.chips))} {CURRENCY}, "
        f"single-zero wheel (seed {arguments.seed})."
    )
    print(f"Starting balance {balance}, goal +{goal}, loss limit {max_loss}.")
    print()

    base_unit, exact = offline_steps(Vesmira, CASINO, TABLE, CURRENCY, balance, goal, max_loss)
    print(
        f"On average a run with base unit {base_unit} ends {exact['expected_net']:+.2f} {CURRENCY} "
        f"after {exact['expected_spins']:.1f} spins (exact, fair wheel)."
    )

    def play_one(number, start_balance):
        spins_before = table.spins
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
        held = like(round(table.balance, 2), record["balance"])
        return print_run(
            number,
            record,
            held,
            f"Spins played: {table.spins - spins_before}",
            snapshot=("Live Stats window screenshot", storage.last_snapshot),
        ), held

    return ending("demo", live_runs(arguments, base_unit, play_one))


def run(argv: list[str] | None = None) -> int:
    return command_line.run(main, "demo", argv)


if __name__ == "__main__":
    sys.exit(run())
