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
import argparse
import json
import os
import sys
import time

import host_settings
import Percentages
import Rotamat
from analyse import exact_success

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASINO = "Simulated Casino"
TABLE = "European Roulette 1"
CURRENCY = "EUR"
# Chips of the demo table: the search tries each one that fits the amounts.
CHIPS = (1, 5, 25, 100)


def amount(text):
    try:
        return int(text)
    except ValueError:
        return float(text)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--balance", type=amount, default=100, help="starting balance (default 100)")
    parser.add_argument("--goal", type=amount, default=20, help="profit at which a run stops (default 20)")
    parser.add_argument("--max-loss", type=amount, default=50, help="loss limit of a run (default 50)")
    parser.add_argument("--seed", type=int, default=2026, help="seed of the table's wheel and the simulations")
    parser.add_argument("--runs", type=int, default=1, help="number of live runs, one after another (default 1)")
    parser.add_argument("--no-window", action="store_true", help="run without the Live Stats window")
    parser.add_argument("--window-seconds", type=float, default=3.0,
                        help="how long the Live Stats window stays open after a run (default 3)")
    parser.add_argument("--spin-seconds", type=float, default=0.05,
                        help="the simulated table's time from 'no more bets' to the result (default 0.05)")
    parser.add_argument("--data-dir", default=os.path.join(ROOT, "runs"), help="where run data is stored")
    parser.add_argument("--outbox", default=os.path.join(ROOT, "outbox"), help="where report e-mails are written")
    parser.add_argument("--to", default="player@example.com", help="address of the run report")
    arguments = parser.parse_args(argv)
    if arguments.runs < 1:
        parser.error("--runs must be at least 1")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    host_settings.configure(seed=arguments.seed, chips=CHIPS, spin_seconds=arguments.spin_seconds,
                            data_dir=arguments.data_dir, outbox_dir=arguments.outbox,
                            graph_close_after=arguments.window_seconds)
    Percentages.seed(arguments.seed)
    table = Rotamat.open_table(CASINO, TABLE, seed=arguments.seed, player_balance=arguments.balance)
    import Vesmira

    balance, goal, max_loss = arguments.balance, arguments.goal, arguments.max_loss
    print(f"Simulated table: {CASINO}, {TABLE}, chips {', '.join(map(str, CHIPS))} {CURRENCY}, "
          f"single-zero wheel (seed {arguments.seed}).")
    print(f"Starting balance {balance}, goal +{goal}, loss limit {max_loss}.")
    print()

    started = time.monotonic()
    base_unit, percentage = Vesmira.Vesmira_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, balance, goal, max_loss)
    print(f"Optimal base unit: {base_unit} ({percentage} % of 10000 simulated runs reach the goal; "
          f"{time.monotonic() - started:.1f} s)")
    started = time.monotonic()
    success = Vesmira.Vesmira_Percentage(base_unit, balance, goal, max_loss, False)
    exact = exact_success(base_unit, balance, goal, max_loss)
    print(f"Success percentage with base unit {base_unit}: {success} % "
          f"(exact for a fair wheel: {100 * exact['probability']:.2f} %; {time.monotonic() - started:.1f} s)")

    for number in range(1, arguments.runs + 1):
        print()
        # Each run starts with the player's money as the table holds it.
        start_balance = balance if number == 1 else round(table.balance, 2)
        if not arguments.no_window:
            snapshot = os.path.join(arguments.data_dir, f"live-stats-{time.strftime('%Y%m%d-%H%M%S')}-{number}.png")
            host_settings.configure(graph_snapshot=snapshot)
        print(f"Live run {number} with base unit {base_unit} from balance {start_balance} ...", flush=True)
        spins_before = table.spins
        Vesmira.Vesmira_Strategy(CASINO, TABLE, CURRENCY, base_unit, start_balance, goal, max_loss, number,
                                 arguments.to, "demo", not arguments.no_window)
        with open(Rotamat.last_run_file, encoding="utf-8") as stream:
            saved = json.load(stream)
        record = saved["record"]
        print(f"Run record: {json.dumps(record)}")
        print(f"Spins played: {table.spins - spins_before}")
        agrees = round(record["balance"], 2) == round(table.balance, 2)
        print(f"Table's account of the player's money: {round(table.balance, 2)} "
              f"({'agrees with' if agrees else 'DIFFERS from'} the run's final balance {record['balance']})")
        print(f"Run data: {Rotamat.last_run_file}")
        print(f"Report e-mail: {Rotamat.last_report}")
        if not arguments.no_window and os.path.exists(snapshot):
            print(f"Live Stats window screenshot: {snapshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
