"""Recording fakes for live play: the host's Rotamat and Live_Graph, and the
time, pyautogui and datetime that the module uses. All of them write into one
call log, so a test can assert a whole call sequence.

The fake table keeps a history (newest first). Each time `bet_time_closed`
answers true the wheel spins: the next scripted spin is put at the front of
the history. A scripted spin is a number, or "W"/"L" for a number that wins
or loses against the colour clicked last. When the script runs out, the
next spin raises ScriptDone, which ends a run that would otherwise go on; a
run that loops without spinning at all ends with RunAway.

`FakeHost` installs them through anything with pytest's `setattr` and
`delenv` (a test's monkeypatch fixture); a program of its own (the memcheck
run) hands it a `Patches`.
"""

import contextlib
import datetime as real_datetime
import os

import Vesmira

RED, BLACK = 1, 2  # a red and a black number


class ScriptDone(Exception):
    """The scripted table has no more spins."""


def snapshot(value):
    # Lists handed by reference keep changing; the log keeps what they held
    # at the time of the call.
    return list(value) if isinstance(value, list) else value


class RunAway(Exception):
    """Far more calls than any scripted test makes: a loop that never ends."""


class CallLog(list):
    limit = 5000

    def add(self, name, *args, **kwargs):
        if len(self) >= self.limit:
            raise RunAway(f"more than {self.limit} calls, the last ones {self[-3:]}")
        entry = (name, *map(snapshot, args))
        self.append(entry + (kwargs,) if kwargs else entry)

    def only(self, *names):
        return [call for call in self if call[0] in names]

    def names(self):
        return [call[0] for call in self]


def answers(script, default):
    """Next scripted answer, or the default once the script is used up."""
    return script.pop(0) if script else default


class FakeRotamat:
    def __init__(
        self,
        log,
        history=(),
        spins=(),
        can_bet=(),
        closed=(),
        light=(),
        base_units=(1, 0.5, 5),
        max_bets=(35, 17, 11, 8, 6, 5, 500),
        combination=None,
    ):
        self.log = log
        self.history = list(history)
        self.spins = list(spins)
        self.can_bet = list(can_bet)
        self.closed = list(closed)
        self.light = list(light)
        self.base_units = list(base_units)
        self.max_bets_answer = list(max_bets)
        self.combination = combination or (lambda stake: {stake: 1})
        self.last_colour = None
        self.saved = []  # the lists given to save_balance, by reference

    def _spin(self):
        if not self.spins:
            raise ScriptDone
        number = self.spins.pop(0)
        if number == "W":
            number = RED if self.last_colour == "red" else BLACK
        elif number == "L":
            number = BLACK if self.last_colour == "red" else RED
        self.history.insert(0, number)

    def result_check(self, casino, table, position):
        self.log.add("Rotamat.result_check", casino, table, position)
        return self.history[position - 1]

    def can_I_bet(self, casino, table):
        self.log.add("Rotamat.can_I_bet", casino, table)
        return answers(self.can_bet, True)

    def bet_time_closed(self, casino, table):
        self.log.add("Rotamat.bet_time_closed", casino, table)
        closed = answers(self.closed, True)
        if closed:
            self._spin()
        return closed

    def get_base_units(self, casino, table, currency):
        self.log.add("Rotamat.get_base_units", casino, table, currency)
        return self.base_units

    def find_best_combination(self, casino, table, currency, stake, version):
        self.log.add("Rotamat.find_best_combination", casino, table, currency, stake, version)
        return self.combination(stake)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self.log.add("Rotamat.click_at_base_unit", casino, table, currency, chip, balance, initial_balance, version)

    def click_on_red(self, casino, table):
        self.log.add("Rotamat.click_on_red", casino, table)
        self.last_colour = "red"

    def click_on_black(self, casino, table):
        self.log.add("Rotamat.click_on_black", casino, table)
        self.last_colour = "black"

    def click_at_undo(self, casino, table, balance, initial_balance):
        self.log.add("Rotamat.click_at_undo", casino, table, balance, initial_balance)

    def click_at(self, x, y):
        self.log.add("Rotamat.click_at", x, y)

    def max_bets(self, casino, table):
        self.log.add("Rotamat.max_bets", casino, table)
        return self.max_bets_answer

    def is_light(self, casino, table):
        self.log.add("Rotamat.is_light", casino, table)
        return answers(self.light, False)

    def mute(self, casino, table):
        self.log.add("Rotamat.mute", casino, table)

    def speak_message(self):
        self.log.add("Rotamat.speak_message")

    def format_time(self, seconds):
        self.log.add("Rotamat.format_time", seconds)
        return f"{seconds} s"

    def save_balance(self, values):
        self.log.add("Rotamat.save_balance", values)
        self.saved.append(values)

    def save_data(self, record):
        self.log.add("Rotamat.save_data", record)

    def send_email(self, *report, **keywords):
        self.log.add("Rotamat.send_email", *report, **keywords)


class FakeTime:
    def __init__(self, log, clock=()):
        self.log = log
        self.clock = list(clock)

    def sleep(self, seconds):
        self.log.add("time.sleep", seconds)

    def time(self):
        self.log.add("time.time")
        return answers(self.clock, 1000.0)


class FakePyautogui:
    def __init__(self, log, size=(1920, 1080)):
        self.log = log
        self.answer = size

    def size(self):
        self.log.add("pyautogui.size")
        return self.answer


class FakeDatetime:
    """Stands for the datetime class: now().date() is a fixed day."""

    def __init__(self, log, day=real_datetime.date(2025, 3, 5)):
        self.log = log
        self.day = day

    def now(self):
        self.log.add("datetime.now")
        return real_datetime.datetime(self.day.year, self.day.month, self.day.day, 12, 0)


class FakeWindow:
    def __init__(self, log):
        self.log = log
        self.lists = []  # the lists given to update_graph, by reference

    def update_graph(self, strategy_name, spins, balances, bet_amount):
        self.log.add("live_graph.update_graph", strategy_name, spins, balances, bet_amount)
        self.lists.append((spins, balances))

    def keep_alive(self):
        self.log.add("live_graph.keep_alive")

    def run(self):
        self.log.add("live_graph.run")


class FakeLiveGraphModule:
    def __init__(self, log):
        self.log = log
        self.windows = []

    def LiveGraph(self, title, strategy_name, icon_path, initial_balance):
        self.log.add("Live_Graph.LiveGraph", title, strategy_name, icon_path, initial_balance)
        window = FakeWindow(self.log)
        self.windows.append(window)
        return window


class Patches:
    """Attributes and environment variables changed until `undo`, newest
    first back: the part of pytest's monkeypatch that FakeHost uses."""

    _MISSING = object()

    def __init__(self):
        self._undo = []

    def setattr(self, target, name, value):
        old = getattr(target, name, self._MISSING)
        self._undo.append(lambda: delattr(target, name) if old is self._MISSING else setattr(target, name, old))
        setattr(target, name, value)

    def delenv(self, name, raising=True):
        if name not in os.environ and not raising:
            return
        old = os.environ.pop(name)
        self._undo.append(lambda: os.environ.__setitem__(name, old))

    def undo(self):
        while self._undo:
            with contextlib.suppress(Exception):
                self._undo.pop()()


class FakeHost:
    """Installs the fakes in Vesmira's namespace (undone after the test)."""

    def __init__(self, monkeypatch):
        self.monkeypatch = monkeypatch
        self.log = CallLog()
        self.time = FakeTime(self.log)
        self.pyautogui = FakePyautogui(self.log)
        self.live_graph = FakeLiveGraphModule(self.log)
        monkeypatch.setattr(Vesmira, "time", self.time)
        monkeypatch.setattr(Vesmira, "pyautogui", self.pyautogui)
        monkeypatch.setattr(Vesmira, "datetime", FakeDatetime(self.log))
        monkeypatch.setattr(Vesmira, "Live_Graph", self.live_graph)
        monkeypatch.delenv("VESMIRA_SUPPORT_EMAIL", raising=False)
        self.table()

    def table(self, **script):
        self.rotamat = FakeRotamat(self.log, **script)
        self.monkeypatch.setattr(Vesmira, "Rotamat", self.rotamat)
        return self.rotamat
