"""The newcomer's host script: installs the strategy's option into its page,
plays one live run at its table (its seed the first argument, 1 without
one) and prints what happened as JSON."""

import json
import sys

import Add_strategy_Vesmira
import Vesmira

import Rotamat

CASINO, TABLE, CURRENCY = "Newcomer Casino", "Table 1", "EUR"
BALANCE, GOAL, MAX_LOSS = 50, 5, 15

table = Rotamat.open_table(BALANCE, seed=int(sys.argv[1]) if len(sys.argv) > 1 else 1)
Vesmira.Vesmira_Strategy(CASINO, TABLE, CURRENCY, 5, BALANCE, GOAL, MAX_LOSS, 1, "me@example.com", "1.0", False)
with table.lock:
    print(
        json.dumps(
            {
                "modules": [Vesmira.__file__, Add_strategy_Vesmira.__file__],
                "page": Add_strategy_Vesmira.file_path_html,
                "stored": Rotamat.stored,
                "table_cents": table.cents,
                "refused": table.refused,
                "clicks": table.clicks,
            }
        )
    )
