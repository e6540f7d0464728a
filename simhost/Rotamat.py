"""The host's table automation module, as a simulated casino table.

One in-memory European roulette table per (casino, table). Each table has a
single-zero wheel driven by its own seedable random source, its history
(newest first), a betting window, the chips it offers, the chips the player
has placed on red and black, and its own account of the player's money:
chips leave the account when they are placed, come back on undo, and a chip
on the winning colour pays even money (stake back plus as much again) when
the wheel is spun. The account is kept in whole cents, so it is the exact
record of the money that moved, against which a ledger can be checked.

Betting window: with a window set (host_settings), betting closes by itself
once the window has run out; the table then spins on its own and opens the
next window, as a dealer would, so a player who only watches still sees the
game go on. A window stays open for at least the player's first look at it,
so even a window of 0 lets a waiting player see one spin after another.

Storage and report: `save_balance` / `save_data` write one JSON file per run
under the data folder, `send_email` writes an .eml file to the outbox folder
or sends it over SMTP when an SMTP host is configured (see host_settings).
The run file, the report and the Live Stats screenshot of one run share one
file stem.
"""
import json
import os
import random
import smtplib
import ssl
import sys
import tempfile
import time
from collections import deque
from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

import host_settings

RED_NUMBERS = frozenset({1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36})
HISTORY_KEPT = 500  # numbers a table keeps in its history

_tables = {}
clicks = deque(maxlen=1000)  # (x, y) of the latest click_at calls


def pocket_colour(number):
    if number == 0:
        return None
    return "red" if number in RED_NUMBERS else "black"


def to_cents(amount):
    """Money amount -> whole cents (amounts are at most two decimals here)."""
    return round(amount * 100)


class Table:
    """One simulated roulette table."""

    def __init__(self, casino, table, seed=None, player_balance=None):
        self.casino = casino
        self.name = table
        if seed is None:
            seed = host_settings.get("seed")
        # A string seed gives the same sequence in every process.
        self.rng = random.Random(None if seed is None else f"{seed}:{casino}:{table}")
        if player_balance is None:
            player_balance = host_settings.get("player_balance")
        self.balance_cents = to_cents(player_balance)
        self.history = [self.rng.randrange(37) for _ in range(host_settings.get("history_length"))]
        chips = host_settings.get("chips")
        # One chip set for every currency, or a mapping currency -> chips.
        self.chips = {c: tuple(v) for c, v in chips.items()} if isinstance(chips, dict) else tuple(chips)
        colour_maximum = host_settings.get("colour_maximum")
        # Straight up, split, street, corner, line, dozen/column, colour.
        self.maxima = [round(colour_maximum * share, 2) for share in (0.02, 0.04, 0.06, 0.08, 0.12, 0.5)]
        self.maxima.append(colour_maximum)
        self.light_polls_left = host_settings.get("light_polls")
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
        window = host_settings.get("betting_window_seconds")
        if (self.betting_open and window is not None and self.window_seen
                and time.monotonic() - self.window_opened >= window):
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
        if (not was_open and host_settings.get("betting_window_seconds") is not None
                and time.monotonic() - self.window_closed >= host_settings.get("spin_seconds")):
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
        delay = host_settings.get("spin_seconds")
        if delay:
            time.sleep(delay)
        return self._spin()

    def _spin(self):
        number = self.rng.randrange(37)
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
    remaining = to_cents(stake)
    combination = {}
    for chip in sorted(get_table(casino, table).chips_in(currency), reverse=True):
        count, remaining = divmod(remaining, to_cents(chip))
        if count:
            combination[chip] = count
    return combination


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


def format_time(seconds):
    """Whole seconds -> "H:MM:SS"."""
    hours, rest = divmod(int(seconds), 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"


# ---- storage ---------------------------------------------------------------

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance", "result",
                 "duration")
LIST_NAMES = ("spins", "balances")

last_run_file = None  # path of the run file written last
last_run_stem = None  # its file name without ".json": the report and the screenshot take the same
last_report = None  # path of the .eml written last, or "smtp://host" when sent
last_report_error = None  # one line on why the last report was not sent, else None
_run = None  # the run being saved: {"path": ..., "content": {...}}


# New files get the usual permissions (the temporary file starts private).
_UMASK = os.umask(0)
os.umask(_UMASK)
FILE_MODE = 0o666 & ~_UMASK


def _write_temporary(folder, text):
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            stream.write(text)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, FILE_MODE)
    except BaseException:
        os.unlink(temporary)
        raise
    return temporary


def _write_atomically(path, text):
    """Write `text` to `path` through a temporary file in the same folder and
    a rename, so `path` holds either its old content or all of the new."""
    temporary = _write_temporary(os.path.dirname(path) or ".", text)
    try:
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _write_new(folder, stem, suffix, text):
    """Write a new file named after `stem` in `folder`, never replacing an
    existing one (a hard link fails when the name is taken), and return its
    path."""
    os.makedirs(folder, exist_ok=True)
    temporary = _write_temporary(folder, text)
    try:
        number = 0
        while True:
            path = os.path.join(folder, f"{stem}{'' if number == 0 else f'-{number}'}{suffix}")
            try:
                os.link(temporary, path)
                return path
            except FileExistsError:
                number += 1
    finally:
        os.unlink(temporary)


def _save_run_part(name, value):
    global _run, last_run_file, last_run_stem
    if _run is None or name in _run["content"]:
        now = datetime.now()
        content = {"saved_at": now.isoformat(timespec="seconds"), name: value}
        path = _write_new(host_settings.get("data_dir"), "run-" + now.strftime("%Y%m%d-%H%M%S"), ".json",
                          json.dumps(content, indent=1))
        _run = {"path": path, "content": content}
        last_run_stem = os.path.splitext(os.path.basename(path))[0]
    else:
        _run["content"][name] = value
        _write_atomically(_run["path"], json.dumps(_run["content"], indent=1))
    last_run_file = _run["path"]
    return _run["path"]


def save_balance(values):
    """Stores a graph list of the current run: the first call of a run stores
    the x values, the second the balances."""
    used = _run["content"] if _run is not None else {}
    name = next((n for n in LIST_NAMES if n not in used), LIST_NAMES[0])
    _save_run_part(name, list(values))


def save_data(record):
    """Stores the run record (nine items) in the current run's file; the next
    save_balance starts a new run file."""
    global _run
    record = list(record)
    if len(record) != len(RECORD_FIELDS):
        raise ValueError(f"a run record has {len(RECORD_FIELDS)} items, not {len(record)}")
    path = _save_run_part("record", dict(zip(RECORD_FIELDS, record)))
    _run = None
    return path


# ---- report ----------------------------------------------------------------

def compose_report(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time,
                   strategy, from_addr):
    message = EmailMessage()
    message["Subject"] = f"{strategy} run at {casino} ({table}): {result}"
    message["From"] = from_addr
    message["To"] = to_addr
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="rotamat.invalid")
    profit = round(balance - initial_balance, 2)
    message.set_content(
        f"Your {strategy} run has ended.\n"
        f"\n"
        f"Casino:           {casino}\n"
        f"Table:            {table}\n"
        f"Result:           {result}\n"
        f"Currency:         {currency}\n"
        f"Base unit:        {base_unit}\n"
        f"Starting balance: {initial_balance}\n"
        f"Goal:             {goal:+}\n"
        f"Final balance:    {balance}\n"
        f"Profit:           {profit}\n"
        f"Duration:         {total_time}\n"
    )
    return message


def _smtp_connection(smtp_host):
    """An SMTP session whose server has proved its name with a certificate
    that the system trusts (SSL_CERT_FILE and SSL_CERT_DIR work as usual):
    TLS from the first byte when configured or on port 465, else STARTTLS
    unless switched off."""
    context = ssl.create_default_context()
    tls_on_connect = host_settings.get("smtp_ssl")
    port = host_settings.get("smtp_port")
    if tls_on_connect is None:
        tls_on_connect = port == 465
    if port is None:
        port = 465 if tls_on_connect else 587
    if tls_on_connect:
        return smtplib.SMTP_SSL(smtp_host, port, timeout=30, context=context)
    server = smtplib.SMTP(smtp_host, port, timeout=30)
    try:
        if host_settings.get("smtp_starttls"):
            server.starttls(context=context)
    except BaseException:
        server.close()
        raise
    return server


def _reason(error, secret):
    """One line on why sending failed, without the password."""
    if isinstance(error, ssl.SSLCertVerificationError):
        text = f"the server's certificate was not accepted ({error.verify_message})"
    elif isinstance(error, smtplib.SMTPAuthenticationError):
        text = f"the server refused the login ({error.smtp_code})"
    elif isinstance(error, smtplib.SMTPNotSupportedError):
        text = "the server does not offer STARTTLS" if "STARTTLS" in str(error) else str(error)
    else:
        text = f"{type(error).__name__}: {error}"
    text = " ".join(text.split())
    return text.replace(secret, "***") if secret else text


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time,
               strategy, from_addr):
    """Composes the run report and sends it over SMTP when an SMTP host is
    configured, else writes it as an .eml file to the outbox folder.

    A report that cannot be sent is not lost: it goes to the outbox folder,
    one line on standard error says why, and `last_report_error` keeps that
    line. The live run that asked for it goes on to its end: its data is
    already stored, and the e-mail is only a notice of it."""
    global last_report, last_report_error
    message = compose_report(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
                             total_time, strategy, from_addr)
    stem = last_run_stem or "report-" + datetime.now().strftime("%Y%m%d-%H%M%S")
    last_report_error = None
    smtp_host = host_settings.get("smtp_host")
    if smtp_host:
        password = host_settings.get("smtp_password") or ""
        try:
            with _smtp_connection(smtp_host) as server:
                user = host_settings.get("smtp_user")
                if user:
                    server.login(user, password)
                server.send_message(message)
        except (OSError, smtplib.SMTPException) as error:
            kept = _write_new(host_settings.get("outbox_dir"), stem, ".eml", message.as_string())
            last_report = None
            last_report_error = (f"the run report was not sent through {smtp_host}: {_reason(error, password)}; "
                                 f"kept in {kept}")
            print(f"Rotamat: error: {last_report_error}", file=sys.stderr, flush=True)
            return None
        last_report = f"smtp://{smtp_host}"
        return last_report
    last_report = _write_new(host_settings.get("outbox_dir"), stem, ".eml", message.as_string())
    return last_report
