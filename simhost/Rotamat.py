"""The host's table automation module, as a simulated casino table.

One in-memory European roulette table per (casino, table). Each table has a
single-zero wheel driven by its own seedable random source, its history
(newest first), a betting window, the chips it offers, the chips the player
has placed on red and black, and its own account of the player's money:
chips leave the account when they are placed, come back on undo, and a chip
on the winning colour pays even money (stake back plus as much again) when
the wheel is spun. The account is kept in whole cents, so it is the exact
record of the money that moved, against which a ledger can be checked.

Betting window: with a window set (the host settings), betting closes by itself
once the window has run out; the table then spins on its own and opens the
next window, as a dealer would, so a player who only watches still sees the
game go on. A window stays open for at least the player's first look at it,
so even a window of 0 lets a waiting player see one spin after another.

Storage, the report e-mail and the duration text are the host kit's
(hostkit.storage, hostkit.report), shared with the reference host.
"""

import random
import time
from collections import deque

from hostkit import settings
from hostkit.report import send_email  # noqa: F401 - a function of the host interface
from roulette import POCKETS, chips_for_stake, pocket_colour, to_cents
from hostkit.settings import HISTORY_KEPT
from hostkit.storage import format_time, save_balance, save_data  # noqa: F401 - functions of the host interface

_tables = {}
clicks = deque(maxlen=1000)  # (x, y) of the latest click_at calls


class Table:
    """One simulated roulette table."""

    def __init__(self, casino, table, seed=None, player_balance=None):
        self.casino = casino
        self.name = table
        if seed is None:
            seed = settings.get("seed")
        # A string seed gives the same sequence in every process.
        self.rng = random.Random(None if seed is None else f"{seed}:{casino}:{table}")
        if player_balance is None:
            player_balance = settings.get("player_balance")
        self.balance_cents = to_cents(player_balance)
        self.history = [self.rng.randrange(POCKETS) for _ in range(settings.get("history_length"))]
        chips = settings.get("chips")
        # One chip set for every currency, or a mapping currency -> chips.
        self.chips = {c: tuple(v) for c, v in chips.items()} if isinstance(chips, dict) else tuple(chips)
        colour_maximum = settings.get("colour_maximum")
        # Straight up, split, street, corner, line, dozen/column, colour.
        self.maxima = [round(colour_maximum * share, 2) for share in (0.02, 0.04, 0.06, 0.08, 0.12, 0.5)]
        self.maxima.append(colour_maximum)
        self.light_polls_left = settings.get("light_polls")
        self.muted = False
        self.selected_chip = None
        self.placed = []  # (colour, chip cents), in the order placed
        self.refused_chips = 0
        self.spins = 0
        self.staked_cents = 0
        self.paid_cents = 0
        self._open_betting()

    # Money seen in the table's currency, to the cent.
    @property
    def balance(self):
        return self.balance_cents / 100

    def _open_betting(self):
        self.betting_open = True
        self.window_opened = time.monotonic()
        self.window_seen = False  # the player has been told that betting is open

    def _close_betting(self):
        self.betting_open = False
        self.window_closed = time.monotonic()

    def can_bet(self):
        """Whether chips can be placed now; closes an expired window."""
        window = settings.get("betting_window_seconds")
        if (
            self.betting_open
            and window is not None
            and self.window_seen
            and time.monotonic() - self.window_opened >= window
        ):
            self._close_betting()
        return self.betting_open

    def ask_can_bet(self):
        """The player's question whether bets can be placed. After a window
        has closed by itself (the question that finds it closed answers
        false), the next question once the spin time has passed finds the
        wheel spun and a new window open."""
        was_open = self.betting_open
        if self.can_bet():
            self.window_seen = True
            return True
        if (
            not was_open
            and settings.get("betting_window_seconds") is not None
            and time.monotonic() - self.window_closed >= settings.get("spin_seconds")
        ):
            self._spin()
            self.window_seen = True
            return True
        return False

    def chips_in(self, currency):
        if not isinstance(self.chips, dict):
            return self.chips
        if currency not in self.chips:
            raise ValueError(f"{self.casino} {self.name} has no chips in {currency}")
        return self.chips[currency]

    def place(self, colour):
        if self.selected_chip is None:
            raise RuntimeError(f"no chip selected at {self.casino} {self.name}")
        cents = to_cents(self.selected_chip)
        if not self.can_bet() or cents > self.balance_cents:
            self.refused_chips += 1
            return False
        self.balance_cents -= cents
        self.staked_cents += cents
        self.placed.append((colour, cents))
        return True

    def undo(self):
        if not self.placed or not self.can_bet():
            return False
        _, cents = self.placed.pop()
        self.balance_cents += cents
        self.staked_cents -= cents
        return True

    def close_and_spin(self):
        """No more bets: spin the wheel, settle the chips on the layout, and
        open betting for the next spin."""
        self._close_betting()
        delay = settings.get("spin_seconds")
        if delay:
            time.sleep(delay)
        return self._spin()

    def _spin(self):
        number = self.rng.randrange(POCKETS)
        self.history.insert(0, number)
        del self.history[HISTORY_KEPT:]
        self.spins += 1
        winning = pocket_colour(number)
        for colour, cents in self.placed:
            if colour == winning:
                self.balance_cents += 2 * cents
                self.paid_cents += 2 * cents
        self.placed = []
        self._open_betting()
        return number


def open_table(casino, table, seed=None, player_balance=None):
    """(Re)open a table with a fresh wheel, history and player account."""
    _tables[(casino, table)] = Table(casino, table, seed=seed, player_balance=player_balance)
    return _tables[(casino, table)]


def get_table(casino, table):
    """The table for (casino, table), opened with the settings on first use."""
    key = (casino, table)
    if key not in _tables:
        _tables[key] = Table(casino, table)
    return _tables[key]


def close_all_tables():
    _tables.clear()


# ---- table state ---------------------------------------------------------


def result_check(casino, table, position):
    """The number at `position` of the table's history, 1 being the newest."""
    history = get_table(casino, table).history
    if not 1 <= position <= len(history):
        raise IndexError(f"history position {position} is outside 1..{len(history)}")
    return history[position - 1]


def can_I_bet(casino, table):
    return get_table(casino, table).ask_can_bet()


def bet_time_closed(casino, table):
    """Closes betting on the current spin and spins the wheel; the next
    result_check(casino, table, 1) gives the new number."""
    get_table(casino, table).close_and_spin()
    return True


def get_base_units(casino, table, currency):
    return list(get_table(casino, table).chips_in(currency))


def find_best_combination(casino, table, currency, stake, version):
    """Chips that make up `stake`, greedily from the largest chip: chip value
    -> whole number of clicks, largest chip first. A remainder smaller than
    the smallest chip is left out."""
    return chips_for_stake(get_table(casino, table).chips_in(currency), stake)


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    current = get_table(casino, table)
    if base_unit not in current.chips_in(currency):
        raise ValueError(f"no chip of {base_unit} at {casino} {table}")
    current.selected_chip = base_unit


def click_on_red(casino, table):
    return get_table(casino, table).place("red")


def click_on_black(casino, table):
    return get_table(casino, table).place("black")


def click_at_undo(casino, table, balance, initial_balance):
    return get_table(casino, table).undo()


def click_at(x, y):
    clicks.append((x, y))


def max_bets(casino, table):
    return list(get_table(casino, table).maxima)


def is_light(casino, table):
    current = get_table(casino, table)
    if current.light_polls_left > 0:
        current.light_polls_left -= 1
        return True
    return False


def mute(casino, table):
    get_table(casino, table).muted = True


def speak_message():
    print("Rotamat: this table is in its light mode; please switch it to the dark mode.")
