"""A local web table for the reference host, opened by one call with no
arguments: for a program that must have the table open before it starts,
such as the host contract checker (`--setup local_table:open_table`).

The table's server runs with its own default timing and chips, and stops
when the process ends (the browser window closes then too)."""

import atexit

import Rotamat
from webtable.table_process import TableProcess

CASINO, TABLE, CURRENCY = "Web Casino", "European Roulette 1", "EUR"


def open_table():
    """Starts the table's server and opens its page; the web table."""
    server = TableProcess(casino=CASINO, table=TABLE)
    atexit.register(server.stop)
    return Rotamat.open_table(CASINO, TABLE, server.url)
