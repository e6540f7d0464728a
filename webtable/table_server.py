"""A roulette table on the web, as a casino serves it: one European
single-zero table with a dealer, served on 127.0.0.1 only.

The server is the table's truth. It keeps the player's money in whole cents,
runs the dealer's cycle (place your bets, no more bets, the number, the next
round) on its own clock, and records every click that the page reports:
chips selected, placed, taken back (undo), refused (after "no more bets", or
beyond the player's money or the table's maximum) and clicks that landed on
no control. Each finished round is appended to the event log (one JSON
object per line), and the whole account is served as JSON for the checks.

The page (page/) shows the table and sends every click it receives over a
WebSocket; the server answers each with the new state, which the page
shows. Run it with `python webtable/table_server.py --port 0 ...`: it prints
one line `listening on http://127.0.0.1:PORT/` once it accepts connections.
With `--end-with-stdin` it ends when its standard input closes, so that a
table started by another process never outlives it.
"""

import argparse
import asyncio
import collections
import json
import math
import os
import random
import socket
import sys
import time

from aiohttp import WSMsgType, web

import roulette
from roulette import cents_from_text as to_cents

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
HISTORY_KEPT = 100  # numbers the table keeps and shows (the page shows the newest of them)
HISTORY_SHOWN = 24  # numbers in the page's history strip
HEARTBEAT_SECONDS = 0.25  # the page hears from the table at least this often
RECENT_CLICKS = 16  # the newest recorded clicks that the page shows, for a host that checks its own

# Shares of the colour maximum for the other kinds of bet (straight up,
# split, street, corner, line, dozen or column), shown among the limits.
LIMIT_SHARES = (0.02, 0.04, 0.06, 0.08, 0.12, 0.5)

BETTING, CLOSED, RESULT = "betting", "closed", "result"
PHASE_TEXT = {BETTING: "Place your bets", CLOSED: "No more bets", RESULT: "Result"}


def pocket_colour(number):
    """The pocket's colour as the page shows it: the zero is green."""
    return roulette.pocket_colour(number) or "green"


def cents_text(cents):
    return f"{cents // 100}.{cents % 100:02d}" if cents >= 0 else "-" + cents_text(-cents)


class Table:
    """The table's state and rules; the dealer and the page drive it."""

    def __init__(
        self,
        casino,
        name,
        seed,
        balance_cents,
        chips,
        colour_maximum_cents,
        history_length,
        bet_seconds,
        closed_seconds,
        result_seconds,
        theme,
        log_path,
    ):
        self.casino = casino
        self.name = name
        # A string seed gives the same numbers in every process.
        self.rng = random.Random(None if seed is None else f"{seed}:{casino}:{name}")
        self.balance_cents = balance_cents
        self.chips = list(chips)  # as written, smallest first
        self.colour_maximum_cents = colour_maximum_cents
        self.history = [self.rng.randrange(37) for _ in range(history_length)]
        self.bet_seconds, self.closed_seconds, self.result_seconds = bet_seconds, closed_seconds, result_seconds
        self.theme = theme
        self.log_path = log_path
        self.round = 0
        self.result_round = 0  # the round whose number is the newest in the history
        self.phase = RESULT
        self.closes_at = 0.0
        self.selected_cents = None
        self.placed = []  # (colour, cents) on the layout, in the order placed
        self.clicks = 0  # clicks the page reported, all kinds
        self.seen_sequence = set()
        self.counts = {}  # event kind -> how many
        self.recent_clicks = collections.deque(maxlen=RECENT_CLICKS)  # what each click was recorded as
        self.rounds = []  # finished rounds, as logged
        self.events = []  # the current round's events
        self.opened_at = None
        self.closed_at = None
        self.listeners = set()

    # ---- the dealer's cycle ----
    def open_round(self):
        self.round += 1
        self.phase = BETTING
        self.opened_at = time.time()
        self.closes_at = self.opened_at + self.bet_seconds
        self.closed_at = None

    def close_betting(self):
        self.phase = CLOSED
        self.closed_at = time.time()
        self.closes_at = self.closed_at + self.closed_seconds

    def spin(self):
        number = self.rng.randrange(37)
        self.history.insert(0, number)
        del self.history[HISTORY_KEPT:]
        colour = pocket_colour(number)
        staked = sum(cents for _, cents in self.placed)
        paid = sum(2 * cents for placed_colour, cents in self.placed if placed_colour == colour)
        self.balance_cents += paid
        self.phase = RESULT
        self.result_round = self.round
        self.closes_at = time.time() + self.result_seconds
        record = {
            "round": self.round,
            "opened_at": self.opened_at,
            "closed_at": self.closed_at,
            "result_at": time.time(),
            "number": number,
            "colour": colour,
            "stakes": {
                c: sum(cents for placed_colour, cents in self.placed if placed_colour == c) for c in ("red", "black")
            },
            "staked_cents": staked,
            "paid_cents": paid,
            "balance_cents": self.balance_cents,
            "events": self.events,
        }
        self.rounds.append(record)
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(record) + "\n")
        self.placed = []
        self.events = []
        return number

    # ---- the page's clicks ----
    def click(self, message):
        """Applies one click that the page saw and records it."""
        self.clicks += 1
        target = message.get("target")
        event = {
            "seq": message.get("seq"),
            "target": target,
            "value": message.get("value"),
            "page_at": message.get("at"),
            "server_at": time.time(),
            "phase": self.phase,
        }
        sequence = message.get("seq")
        if sequence in self.seen_sequence:
            kind = "duplicate"  # the page sent the same click twice
        else:
            self.seen_sequence.add(sequence)
            kind = self._apply(target, message, event)
        event["kind"] = kind
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.events.append(event)
        self.recent_clicks.append({"seq": sequence, "target": target, "value": event["value"], "kind": kind})

    def _apply(self, target, message, event):
        if target == "chip":
            try:
                cents = to_cents(message.get("value"))
            except (TypeError, ValueError):
                return "neutral"
            if str(message.get("value")) not in self.chips:
                return "neutral"
            self.selected_cents = cents
            event["cents"] = cents
            return "select"
        if target in ("red", "black"):
            event["colour"] = target
            cents = self.selected_cents
            event["cents"] = cents
            if self.phase != BETTING:
                event["reason"] = "no more bets"
                return "refused"
            if cents is None:
                event["reason"] = "no chip selected"
                return "refused"
            if cents > self.balance_cents:
                event["reason"] = "not enough money"
                return "refused"
            on_colour = sum(c for colour, c in self.placed if colour == target)
            if on_colour + cents > self.colour_maximum_cents:
                event["reason"] = "table maximum"
                return "refused"
            self.balance_cents -= cents
            self.placed.append((target, cents))
            return "place"
        if target == "undo":
            if self.phase != BETTING:
                event["reason"] = "no more bets"
                return "undo refused"
            if not self.placed:
                event["reason"] = "nothing to take back"
                return "undo refused"
            colour, cents = self.placed.pop()
            self.balance_cents += cents
            event.update(colour=colour, cents=cents)
            return "undo"
        event["x"], event["y"] = message.get("x"), message.get("y")
        return "neutral"

    # ---- what the page and the checks see ----
    def state(self):
        stakes = {c: sum(cents for colour, cents in self.placed if colour == c) for c in ("red", "black")}
        maximum = self.colour_maximum_cents
        limits = [round(maximum * share) for share in LIMIT_SHARES] + [maximum]
        return {
            "type": "state",
            "casino": self.casino,
            "table": self.name,
            "round": self.round,
            "result_round": self.result_round,
            "phase": self.phase,
            "phase_text": PHASE_TEXT[self.phase],
            "closes_at": self.closes_at,
            "server_time": time.time(),
            "history": self.history,
            "history_colours": [pocket_colour(number) for number in self.history[:HISTORY_SHOWN]],
            "balance_cents": self.balance_cents,
            "balance": cents_text(self.balance_cents),
            "chips": self.chips,
            "selected_cents": self.selected_cents,
            "stakes_cents": stakes,
            "stakes": {c: cents_text(v) for c, v in stakes.items()},
            "limits": [cents_text(v) for v in limits],
            "clicks": self.clicks,
            "recent_clicks": list(self.recent_clicks),
            "theme": self.theme,
        }

    def account(self):
        return {
            "casino": self.casino,
            "table": self.name,
            "balance_cents": self.balance_cents,
            "balance": cents_text(self.balance_cents),
            "round": self.round,
            "phase": self.phase,
            "clicks": self.clicks,
            "counts": dict(self.counts),
            "rounds_finished": len(self.rounds),
            "timing": {
                "bet_seconds": self.bet_seconds,
                "closed_seconds": self.closed_seconds,
                "result_seconds": self.result_seconds,
            },
        }


async def broadcast(table):
    message = json.dumps(table.state())
    for listener in list(table.listeners):
        try:
            await listener.send_str(message)
        except (ConnectionError, RuntimeError):
            table.listeners.discard(listener)


async def dealer(table):
    """The dealer's cycle, for as long as the server runs."""
    while True:
        table.open_round()
        await broadcast(table)
        await asyncio.sleep(table.bet_seconds)
        table.close_betting()
        await broadcast(table)
        await asyncio.sleep(table.closed_seconds)
        table.spin()
        await broadcast(table)
        await asyncio.sleep(table.result_seconds)


async def heartbeat(table):
    while True:
        await asyncio.sleep(HEARTBEAT_SECONDS)
        await broadcast(table)


async def page_socket(request):
    table = request.app["table"]
    page = web.WebSocketResponse()
    await page.prepare(request)
    table.listeners.add(page)
    await page.send_str(json.dumps(table.state()))
    try:
        async for message in page:
            if message.type != WSMsgType.TEXT:
                continue
            try:
                data = json.loads(message.data)
            except ValueError:
                continue
            # A click is numbered by the page; anything else is not a click.
            if (
                isinstance(data, dict)
                and data.get("type") == "click"
                and type(data.get("seq")) is int
                and isinstance(data.get("target"), str)
            ):
                table.click(data)
                await broadcast(table)
    finally:
        table.listeners.discard(page)
    return page


async def index(request):
    return web.FileResponse(os.path.join(PAGE_DIR, "index.html"), headers={"Cache-Control": "no-store"})


async def account(request):
    return web.json_response(request.app["table"].account())


async def event_log(request):
    table = request.app["table"]
    return web.json_response({"rounds": table.rounds, "current": {"round": table.round, "events": table.events}})


def make_app(table):
    app = web.Application()
    app["table"] = table
    app.router.add_get("/", index)
    app.router.add_get("/ws", page_socket)
    app.router.add_get("/api/account", account)
    app.router.add_get("/api/log", event_log)
    app.router.add_static("/page/", PAGE_DIR)

    async def start_dealer(app):
        app["tasks"] = [asyncio.create_task(dealer(table)), asyncio.create_task(heartbeat(table))]

    async def stop_dealer(app):
        for task in app["tasks"]:
            task.cancel()

    app.on_startup.append(start_dealer)
    app.on_cleanup.append(stop_dealer)
    return app


def watch_lifeline(done):
    """Sets `done` once standard input reaches its end: the process that
    started the table holds the other end of that pipe, and the kernel closes
    it when that process ends, however it ends (even killed outright)."""
    loop = asyncio.get_running_loop()
    stdin = sys.stdin.fileno()

    def readable():
        try:
            data = os.read(stdin, 4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(stdin)
            done.set()

    os.set_blocking(stdin, False)
    loop.add_reader(stdin, readable)


def seconds(text):
    value = float(text)
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"must be a number of seconds, 0 or more, not {text}")
    return value


def positive_seconds(text):
    value = seconds(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def chip_list(text):
    chips = [part.strip() for part in text.split(",")]
    try:
        cents = [to_cents(chip) for chip in chips]
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return [chip for _, chip in sorted(zip(cents, chips))]


def amount_cents(text):
    try:
        return to_cents(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="webtable", description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default 0: a free one)")
    parser.add_argument("--casino", default="Web Casino")
    parser.add_argument("--table", default="European Roulette 1")
    parser.add_argument("--seed", type=int, default=None, help="seed of the wheel (default: random)")
    parser.add_argument("--balance", type=amount_cents, default=100000, help="the player's money (default 1000)")
    parser.add_argument("--chips", type=chip_list, default=chip_list("1,5,25,100"), help="chips, e.g. 1,5,25,100")
    parser.add_argument(
        "--colour-maximum", type=amount_cents, default=500000, help="maximum stake on red or black (default 5000)"
    )
    parser.add_argument("--history-length", type=int, default=12, help="numbers shown when the table opens")
    parser.add_argument("--bet-seconds", type=positive_seconds, default=1.5, help="betting window")
    parser.add_argument("--closed-seconds", type=seconds, default=0.5, help="from 'no more bets' to the number")
    parser.add_argument("--result-seconds", type=seconds, default=0.5, help="the number shown before the next round")
    parser.add_argument("--theme", choices=("dark", "light"), default="dark")
    parser.add_argument("--log", default=None, help="event log: one JSON object per finished round")
    parser.add_argument(
        "--end-with-stdin",
        action="store_true",
        help="end when standard input closes (the starting process holds it open while it lives)",
    )
    return parser.parse_args(argv)


def main(argv=None):
    arguments = parse_arguments(argv)
    table = Table(
        arguments.casino,
        arguments.table,
        arguments.seed,
        arguments.balance,
        arguments.chips,
        arguments.colour_maximum,
        arguments.history_length,
        arguments.bet_seconds,
        arguments.closed_seconds,
        arguments.result_seconds,
        arguments.theme,
        arguments.log,
    )

    async def serve():
        runner = web.AppRunner(make_app(table), access_log=None)
        await runner.setup()
        # Bound here, so that a port of 0 gives a free port whose number is known.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", arguments.port))
        site = web.SockSite(runner, listener)
        await site.start()
        port = listener.getsockname()[1]
        print(f"listening on http://127.0.0.1:{port}/", flush=True)
        done = asyncio.Event()
        if arguments.end_with_stdin:
            watch_lifeline(done)
        try:
            await done.wait()
        finally:
            await runner.cleanup()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
