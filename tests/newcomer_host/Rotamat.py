"""A newcomer's host, written from the host guide alone: one
roulette table whose dealer runs on its own clock in a thread, as at a
casino, and the host functions that the strategy calls.

The waiting is done here, as the guide's timing contract asks:
`can_I_bet` waits until bets are open with time left for a stake,
`bet_time_closed` until the number of the round just bet is in; both give
up after a time limit with an exception naming what failed.
"""

import json
import random
import threading
import time

BET_SECONDS = 0.8
SPIN_SECONDS = 0.1
SHOW_SECONDS = 0.1
TIME_LEFT_FOR_A_STAKE = 0.5
WAIT_LIMIT = 10.0
CHIPS = (1, 5)
REDS = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}


class TableStoppedAnswering(TimeoutError):
    pass


class Table:
    def __init__(self, balance, seed):
        self.lock = threading.Lock()
        self.rng = random.Random(seed)
        self.history = [self.rng.randrange(37) for _ in range(10)]
        self.cents = round(balance * 100)
        self.round = 0
        self.result_round = 0
        self.phase = "result"
        self.closes_at = 0.0
        self.selected = None
        self.placed = []
        self.refused = 0
        self.clicks = {"chip": 0, "red": 0, "black": 0, "undo": 0, "centre": 0}
        threading.Thread(target=self.deal, daemon=True).start()

    def deal(self):
        while True:
            with self.lock:
                self.round += 1
                self.phase = "betting"
                self.closes_at = time.monotonic() + BET_SECONDS
            time.sleep(BET_SECONDS)
            with self.lock:
                self.phase = "closed"
            time.sleep(SPIN_SECONDS)
            with self.lock:
                number = self.rng.randrange(37)
                self.history.insert(0, number)
                colour = None if number == 0 else "red" if number in REDS else "black"
                self.cents += sum(2 * cents for placed, cents in self.placed if placed == colour)
                self.placed = []
                self.result_round = self.round
                self.phase = "result"
            time.sleep(SHOW_SECONDS)

    def place(self, colour):
        with self.lock:
            self.clicks[colour] += 1
            cents = round(self.selected * 100)
            if self.phase != "betting" or cents > self.cents:
                self.refused += 1
                return
            self.cents -= cents
            self.placed.append((colour, cents))

    def wait_until(self, condition, what):
        deadline = time.monotonic() + WAIT_LIMIT
        while True:
            with self.lock:
                if condition():
                    return
            if time.monotonic() > deadline:
                raise TableStoppedAnswering(f"{what} within {WAIT_LIMIT} s")
            time.sleep(0.01)


table_state = None
stored = {"lists": [], "record": None, "report": None}


def open_table(balance, seed):
    global table_state
    table_state = Table(balance, seed)
    return table_state


def result_check(casino, table, position):
    with table_state.lock:
        return table_state.history[position - 1]


def can_I_bet(casino, table):
    table_state.wait_until(
        lambda: table_state.phase == "betting" and table_state.closes_at - time.monotonic() >= TIME_LEFT_FOR_A_STAKE,
        "bets did not open",
    )
    return True


def bet_time_closed(casino, table):
    with table_state.lock:
        if table_state.phase == "result":
            return True
        round_bet = table_state.round
    table_state.wait_until(lambda: table_state.result_round >= round_bet, "no number came")
    return True


def get_base_units(casino, table, currency):
    return list(CHIPS)


def find_best_combination(casino, table, currency, stake, version):
    remaining = round(stake * 100)
    combination = {}
    for chip in sorted(CHIPS, reverse=True):
        count, remaining = divmod(remaining, round(chip * 100))
        if count:
            combination[chip] = count
    return combination


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    with table_state.lock:
        table_state.clicks["chip"] += 1
        table_state.selected = base_unit


def click_on_red(casino, table):
    table_state.place("red")


def click_on_black(casino, table):
    table_state.place("black")


def click_at_undo(casino, table, balance, initial_balance):
    with table_state.lock:
        table_state.clicks["undo"] += 1
        if table_state.phase == "betting" and table_state.placed:
            table_state.cents += table_state.placed.pop()[1]


def click_at(x, y):
    # The centre of the screen: nothing of the table lies there.
    with table_state.lock:
        table_state.clicks["centre"] += 1


def max_bets(casino, table):
    return [50, 100, 150, 200, 300, 1000, 2000]


def is_light(casino, table):
    return False


def mute(casino, table):
    pass


def speak_message():
    print("please switch the table to its dark mode")


def format_time(seconds):
    return f"{seconds} s"


def save_balance(values):
    stored["lists"].append(list(values))


def save_data(record):
    stored["record"] = list(record)


def send_email(
    casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy, from_addr
):
    stored["report"] = [
        casino,
        table,
        to_addr,
        result,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        strategy,
        from_addr,
    ]


def dump():
    return json.dumps(stored)
