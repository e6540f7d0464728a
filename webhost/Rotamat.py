"""The reference host's table automation module: plays a roulette table on
the web as a real host does.

`open_table(casino, table, url)` opens the table's page in Chromium (an app
window at a fixed place, below the Live Stats window's place, a fresh
profile). From then on the host clicks the page with the mouse (pyautogui)
at positions it reads from the page, and reads the page's history, round
state, balance, chips and limits through the Chrome DevTools Protocol.
Every click is checked before the next one: the host waits until the table
has recorded it and compares what the table recorded it on with the control
it was meant for. A click that never reached the page, or that the table
recorded on anything else, raises `MisplacedClick` at once (a window moved
or covered mid-run would otherwise put chips where they were not meant to go).

The waiting happens here, where the contract puts it: `can_I_bet` returns
once bets are open (with time enough left to place a stake),
`bet_time_closed` once the number of the round just bet is in. Both give up
after `WAIT_SECONDS` with `TableNotAnswering`, and at once when the page has
heard nothing from the table for `SILENCE_SECONDS`.

Storage, the report e-mail and the duration text are the host kit's
(hostkit.storage, hostkit.report), shared with the simulated host.
"""

import atexit
import json
import time

import pyautogui

from hostkit.report import send_email  # noqa: F401 - a function of the host interface
from roulette import chips_for_stake, to_cents
from hostkit.storage import format_time, save_balance, save_data  # noqa: F401 - functions of the host interface
from webhost.browser_window import BrowserError, BrowserWindow

# pyautogui sleeps 0.1 s after every call unless told otherwise; the host's
# clicks stay well inside the screen, so its corner fail-safe stays on.
pyautogui.PAUSE = 0

LIVE_STATS_HEIGHT = 470  # the Live Stats window (about 456 pixels high) keeps the top left of the screen
WAIT_SECONDS = 60.0  # longest wait for bets to open or for a number
SILENCE_SECONDS = 3.0  # the page heard nothing from the table this long: it stopped answering
CLICK_SECONDS = 3.0  # longest wait for the table to record one click
MIN_SECONDS_LEFT = 0.6  # bets count as open only with this much of the window left
POLL_SECONDS = 0.01


class WebTableError(RuntimeError):
    """The web table cannot be played; the message says what failed."""


class TableNotAnswering(WebTableError, TimeoutError):
    """The table stopped answering while the host waited for it."""


class MisplacedClick(WebTableError):
    """A click of the host's did not land on the control it was meant for."""


# One expression reads everything the host needs from the page's DOM.
STATE_SCRIPT = """(() => {
  const body = document.body;
  if (!body || body.dataset.ready !== "1") return null;
  const data = body.dataset;
  return {
    round: Number(data.round), resultRound: Number(data.resultRound), phase: data.phase,
    closesAt: Number(data.closesAt), theme: data.theme,
    silentFor: (Date.now() - Number(data.lastMessage)) / 1000, connected: data.connected === "1",
    clicksSent: Number(data.clicksSent), recentClicks: JSON.parse(data.recentClicks || "[]"),
    history: [...document.querySelectorAll("#history .number")].map((cell) => Number(cell.dataset.number)),
    balanceCents: Number(document.getElementById("balance").dataset.cents),
    chips: [...document.querySelectorAll("#chips [data-click=chip]")].map((chip) => chip.dataset.value),
    limits: JSON.parse(document.getElementById("limits").dataset.limits || "[]"),
  };
})()"""

# The centre of an element in the page, in CSS pixels of the viewport, and
# whether it lies inside the window (a window too small for the page would
# have the mouse click something else).
CENTRE_SCRIPT = """(() => {
  const element = document.querySelector(%s);
  if (!element) return null;
  const box = element.getBoundingClientRect();
  const x = box.left + box.width / 2, y = box.top + box.height / 2;
  return [x, y, x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight];
})()"""

OFFSET_SCRIPT = """(() => {
  const data = document.body.dataset;
  return data.screenOffsetX === undefined ? null : [Number(data.screenOffsetX), Number(data.screenOffsetY)];
})()"""

# What lies under a point of the viewport: a control of the table, or nothing.
HIT_SCRIPT = """(() => {
  const element = document.elementFromPoint(%r, %r);
  if (!element) return "outside";
  const control = element.closest("[data-click]");
  return control ? control.dataset.click : "none";
})()"""


def _number(text):
    """A chip or limit as the page writes it -> int when whole, else float."""
    value = float(text)
    return int(value) if value.is_integer() and "." not in str(text) else value


def _control(target, value):
    """A control of the page as a message names it: "chip 5", "red", "no control"."""
    if target == "none":
        return "no control"
    return target if value is None else f"{target} {value}"


class WebTable:
    """One table's page in one browser window."""

    def __init__(self, casino, table, url, window):
        self.casino = casino
        self.name = table
        self.url = url
        self.window = window
        self.offset = (0, 0)
        # (target, chip value or None, time.time() just before the click), in
        # order: what each click was meant to hit, for the checks.
        self.clicks = []
        self.clicks_before = 0  # clicks the page had sent before this host's first

    # ---- reading the page ----
    def state(self):
        try:
            state = self.window.evaluate(STATE_SCRIPT)
        except BrowserError as error:
            raise TableNotAnswering(f"{self.casino} {self.name}: {error}") from None
        if state is None:
            raise TableNotAnswering(f"{self.casino} {self.name}: the table page at {self.url} is not ready")
        if state["silentFor"] > SILENCE_SECONDS:
            raise TableNotAnswering(
                f"{self.casino} {self.name}: the table at {self.url} has not answered for "
                f"{state['silentFor']:.1f} s (last seen: round {state['round']}, "
                f"{state['phase']})"
            )
        return state

    def poll(self, condition, limit):
        """Polls the page until `condition(state)` holds: that state, or
        None once `limit` seconds have passed."""
        deadline = time.monotonic() + limit
        while True:
            state = self.state()
            if condition(state):
                return state
            if time.monotonic() > deadline:
                return None
            time.sleep(POLL_SECONDS)

    def wait(self, condition, what, limit=None):
        """Polls the page until `condition(state)` holds; the state then."""
        limit = WAIT_SECONDS if limit is None else limit
        state = self.poll(condition, limit)
        if state is None:
            state = self.state()
            raise TableNotAnswering(
                f"{self.casino} {self.name}: {what} within {limit:g} s (last seen: round "
                f"{state['round']}, {state['phase']})"
            )
        return state

    # ---- clicking it ----
    def to_screen(self, point):
        return point[0] + self.offset[0], point[1] + self.offset[1]

    def locate(self, selector):
        centre = self.window.evaluate(CENTRE_SCRIPT % json.dumps(selector))
        if centre is None:
            raise WebTableError(f"{self.casino} {self.name}: the table page has no {selector}")
        x, y, visible = centre
        if not visible:
            raise WebTableError(f"{self.casino} {self.name}: {selector} lies outside the browser window")
        return self.to_screen((x, y))

    def click_screen(self, x, y, target="none", value=None):
        """One mouse click at screen pixel (x, y), meant for `target` (a
        control of the page, or "none" for a point on no control, with the
        chip's value as the page writes it). Returns once the table has
        recorded it on that target; raises MisplacedClick when the click
        did not reach the page or was recorded on anything else."""
        self.clicks.append((target, value, time.time()))
        sequence = self.clicks_before + len(self.clicks)  # the page numbers the clicks it sees
        pyautogui.click(x, y)
        where = f"click {sequence} at ({x:g}, {y:g}), meant for {_control(target, value)},"
        if self.poll(lambda state: state["clicksSent"] >= sequence, CLICK_SECONDS) is None:
            # The page numbers only the clicks it sees: the next click will
            # have the number this one would have had.
            self.clicks_before -= 1
            raise MisplacedClick(
                f"{self.casino} {self.name}: {where} never reached the table page (the browser "
                f"window was moved or covered?); no further click made"
            )
        state = self.wait(
            lambda state: any(click["seq"] == sequence for click in state["recentClicks"]),
            f"the table did not record {where}",
            CLICK_SECONDS,
        )
        recorded = next(click for click in state["recentClicks"] if click["seq"] == sequence)
        if (recorded["target"], recorded.get("value")) != (target, value):
            landed = _control(recorded["target"], recorded.get("value"))
            raise MisplacedClick(
                f"{self.casino} {self.name}: {where} landed on {landed} (the table recorded it as "
                f"{recorded['kind']}; the browser window was moved?); no further click made"
            )

    def click(self, selector, target, value=None):
        x, y = self.locate(selector)
        self.click_screen(x, y, target, value)

    def calibrate(self, screen_size):
        """Finds where the page's viewport sits on the screen by moving the
        pointer over the page until the page has seen it (a page that has
        just loaded can miss the first pointer events)."""
        deadline = time.monotonic() + 10
        width, height = screen_size
        # Points in the middle of the window's area, never near a corner.
        points = [(width // 2 + dx, LIVE_STATS_HEIGHT + 40 + dy) for dx, dy in ((0, 0), (7, 5), (-5, 9))]
        turn = 0
        while True:
            pyautogui.moveTo(*points[turn % len(points)])
            turn += 1
            time.sleep(0.05)
            offset = self.window.evaluate(OFFSET_SCRIPT)
            if offset is not None:
                self.offset = tuple(offset)
                break
            if time.monotonic() > deadline:
                raise WebTableError(f"{self.casino} {self.name}: the table page never saw the mouse pointer")
        self.clicks_before = self.state()["clicksSent"]

    def check_centre(self, screen_size):
        """The strategy clicks the screen's centre twice before every bet:
        that point must lie on the page, on no control of the table."""
        x, y = screen_size[0] / 2, screen_size[1] / 2
        hit = self.window.evaluate(HIT_SCRIPT % (x - self.offset[0], y - self.offset[1]))
        if hit != "none":
            where = "outside the table page" if hit == "outside" else f"on the table's {hit}"
            raise WebTableError(
                f"{self.casino} {self.name}: the screen's centre ({x:g}, {y:g}) lies {where}; "
                f"the strategy clicks there before every bet"
            )

    def close(self):
        self.window.close()


_tables = {}


def open_table(casino, table, url, browser="chromium", start_timeout=20.0, ready_timeout=15.0):
    """Opens the table's page in a new browser window below the Live Stats
    window's place and gets it ready to play: the page loaded and connected
    to its table, the pointer's offset known, the screen's centre checked.
    Any failure ends the browser and raises one error naming what failed."""
    close_table(casino, table)
    width, height = pyautogui.size()
    window = BrowserWindow.open(
        url,
        (0, LIVE_STATS_HEIGHT),
        (width, height - LIVE_STATS_HEIGHT),
        browser=browser,
        start_timeout=start_timeout,
        ready_timeout=ready_timeout,
        ready_expression='document.body && document.body.dataset.ready === "1"',
    )
    web_table = WebTable(casino, table, url, window)
    try:
        web_table.calibrate((width, height))
        web_table.check_centre((width, height))
    except BaseException:
        web_table.close()
        raise
    _tables[(casino, table)] = web_table
    return web_table


def get_table(casino, table):
    try:
        return _tables[(casino, table)]
    except KeyError:
        raise WebTableError(f"no table open for {casino} {table}: call Rotamat.open_table first") from None


def close_table(casino, table):
    web_table = _tables.pop((casino, table), None)
    if web_table is not None:
        web_table.close()


def close_all_tables():
    while _tables:
        _, web_table = _tables.popitem()
        web_table.close()


atexit.register(close_all_tables)


# ---- the host functions that Vesmira calls ----


def result_check(casino, table, position):
    """The number at `position` of the page's history strip, 1 the newest."""
    history = get_table(casino, table).state()["history"]
    if not 1 <= position <= len(history):
        raise IndexError(f"history position {position} is outside 1..{len(history)}")
    return history[position - 1]


def can_I_bet(casino, table):
    """Waits until bets are open with time left to place a stake; True."""
    current = get_table(casino, table)
    current.wait(
        lambda state: state["phase"] == "betting" and state["closesAt"] - time.time() >= MIN_SECONDS_LEFT,
        "bets did not open",
    )
    return True


def bet_time_closed(casino, table):
    """Waits until the number of the round being played is in; True. Called
    while the number is already shown, it returns at once."""
    current = get_table(casino, table)
    state = current.state()
    if state["phase"] == "result":
        return True
    round_played = state["round"]
    current.wait(lambda state: state["resultRound"] >= round_played, f"no number came for round {round_played}")
    return True


def get_base_units(casino, table, currency):
    return [_number(chip) for chip in get_table(casino, table).state()["chips"]]


def find_best_combination(casino, table, currency, stake, version):
    """Chips that make up `stake`, greedily from the largest chip: chip value
    -> number of clicks. A remainder smaller than the smallest chip is left out."""
    return chips_for_stake(get_base_units(casino, table, currency), stake)


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    current = get_table(casino, table)
    for chip in current.state()["chips"]:
        if to_cents(_number(chip)) == to_cents(base_unit):
            current.click(f'#chips [data-click=chip][data-value="{chip}"]', "chip", chip)
            return
    raise ValueError(f"no chip of {base_unit} at {casino} {table}")


def click_on_red(casino, table):
    get_table(casino, table).click("#red", "red")


def click_on_black(casino, table):
    get_table(casino, table).click("#black", "black")


def click_at_undo(casino, table, balance, initial_balance):
    get_table(casino, table).click("#undo", "undo")


def click_at(x, y):
    """One click at screen pixel (x, y), on the one open table's page."""
    if len(_tables) == 1:
        next(iter(_tables.values())).click_screen(x, y)
    else:
        pyautogui.click(x, y)


def max_bets(casino, table):
    return [_number(limit) for limit in get_table(casino, table).state()["limits"]]


def is_light(casino, table):
    return get_table(casino, table).state()["theme"] == "light"


def mute(casino, table):
    """The web table makes no sound: nothing to mute."""


def speak_message():
    print("Rotamat: this table is in its light mode; please switch it to the dark mode.")
