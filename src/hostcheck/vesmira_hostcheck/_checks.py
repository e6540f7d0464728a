"""The clauses of the host contract, each checked by reading the table or
asking the host's functions, never by playing."""
import numbers
import time
from fractions import Fraction
from reprlib import Repr

from ._calls import (LIVE_GRAPH_ARGUMENTS, LIVE_GRAPH_METHODS, PERCENTAGES_FUNCTIONS, ROTAMAT_FUNCTIONS,
                     HostCallFailed, accepts)
from ._wheel import chi_square_p_value

PASS, FAIL, SKIP = "PASS", "FAIL", "SKIP"
POCKETS = 37  # a single-zero wheel: 0 to 36
AT_ONCE_SECONDS = 1.0  # "answers at once": is_light, and bet_time_closed called a second time
WHEEL_DRAWS = POCKETS * 200  # about 200 draws a pocket: a missing or doubled pocket stands out
FAIR_WHEEL_P = 1e-4  # a fair wheel fails the test this rarely
TIME_SAMPLES = (0, 59, 3600, 86399)
# Rounds whose two newest numbers cannot tell a moved history from a still
# one (a repeated number) are played again, this many at most.
EXTRA_ROUNDS = 5
# The live statistics window as a live run makes it.
LIVE_GRAPH_MADE_WITH = ("Live Stats", "Vesmira", "assets/Rotamat_logo.ico", 1000)

# Where each clause's rule is explained.
DOCS = {
    "modules": "installing", "setup": "checker", "functions": "contract", "live_graph": "contract",
    "result_check": "contract", "get_base_units": "contract", "max_bets": "contract", "format_time": "contract",
    "is_light": "timing", "find_best_combination": "contract", "spin_wheel": "contract", "can_I_bet": "timing",
    "bet_time_closed": "timing", "result_check_rounds": "timing",
}


# Host answers in a verdict line: shortened, so that the line stays one line.
_short = Repr()
_short.maxlist = _short.maxtuple = _short.maxdict = 12
_short.maxstring = _short.maxother = 60


def shown(value):
    return " ".join(_short.repr(value).splitlines())


def docs_page(clause):
    return f"docs/host-guide/{DOCS[clause]}.md"


def subject(clause):
    """The host function a clause is about."""
    if clause in ROTAMAT_FUNCTIONS:
        return f"Rotamat.{clause}"
    if clause in PERCENTAGES_FUNCTIONS:
        return f"Percentages.{clause}"
    return "Live_Graph.LiveGraph" if clause == "live_graph" else "the host"


def is_whole(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def is_pocket(value):
    return is_whole(value) and 0 <= value < POCKETS


def exact(amount):
    """An amount as the decimal it prints as (0.1 is one tenth), exactly."""
    return Fraction(str(amount))


def is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


class Checks:
    """Runs the clauses in order against one table; `verdicts` gets a
    (clause, verdict, detail) for each."""

    def __init__(self, host, casino, table, currency, rounds, version, stake_units):
        self.host = host
        self.casino, self.table, self.currency = casino, table, currency
        self.rounds = rounds
        self.version = version
        self.stake_units = stake_units
        self.verdicts = []
        self.unusable = set()  # host functions missing or refusing their arguments
        self.failed = set()
        self.chips = None

    def record(self, clause, verdict, detail):
        self.verdicts.append((clause, verdict, detail))
        if verdict == FAIL:
            self.failed.add(clause)

    def clause(self, name, check, needs=(), after=()):
        """Runs `check()`, which returns the PASS detail or raises
        HostCallFailed / Broken with what was seen; skipped when a function
        it calls is unusable or a clause it builds on failed."""
        missing = [f for f in needs if f in self.unusable]
        if missing:
            self.record(name, SKIP, f"not checked: {', '.join(missing)} is missing or takes other arguments")
            return
        passed = {clause for clause, verdict, _ in self.verdicts if verdict == PASS}
        failed = [c for c in after if c not in passed]
        if failed:
            self.record(name, SKIP, f"not checked: it needs {', '.join(failed)}, which did not pass")
            return
        try:
            self.record(name, PASS, check())
        except (HostCallFailed, Broken) as error:
            self.record(name, FAIL, str(error))
        except Exception as error:  # noqa: BLE001 - an answer whose comparisons raise, say
            self.record(name, FAIL, f"what {subject(name)} gave could not be examined: {type(error).__name__}: "
                                    f"{' '.join(str(error).split())}")

    def call(self, name, *args, limit=None):
        return self.host.call(name, *args, limit=limit)[0]

    def run(self):
        self.clause("functions", self.functions)
        self.clause("live_graph", self.live_graph)
        self.clause("result_check", self.result_check, needs=["result_check"])
        self.clause("get_base_units", self.get_base_units, needs=["get_base_units"])
        self.clause("max_bets", self.max_bets, needs=["max_bets"])
        self.clause("format_time", self.format_time, needs=["format_time"])
        self.clause("is_light", self.is_light, needs=["is_light"])
        self.clause("find_best_combination", self.find_best_combination, needs=["find_best_combination"],
                    after=["get_base_units"])
        self.clause("spin_wheel", self.spin_wheel, needs=["spin_wheel"])
        self.timing()
        return self.verdicts

    # ---- the interface ----

    def functions(self):
        problems = []
        for module, table in (("Rotamat", ROTAMAT_FUNCTIONS), ("Percentages", PERCENTAGES_FUNCTIONS)):
            for name, arguments in table.items():
                try:
                    function = self.host.lookup(module, name)
                except HostCallFailed as error:
                    problems.append(str(error))
                    self.unusable.add(name)
                    continue
                why = f"is not callable ({type(function).__name__})" if not callable(function) else accepts(
                    function, arguments)
                if why:
                    problems.append(f"{module}.{name} {why}")
                    self.unusable.add(name)
        if problems:
            raise Broken("; ".join(problems))
        return (f"the {len(ROTAMAT_FUNCTIONS)} Rotamat functions and Percentages.spin_wheel exist and take "
                f"the strategy's arguments")

    def live_graph(self):
        made_with = ", ".join(map(repr, LIVE_GRAPH_MADE_WITH))
        maker = self.host.lookup("Live_Graph", "LiveGraph")
        why = accepts(maker, LIVE_GRAPH_ARGUMENTS) if callable(maker) else "is not callable"
        if why:
            raise Broken(f"Live_Graph.LiveGraph {why}")
        graph = self.host.run(f"Live_Graph.LiveGraph({made_with})", lambda: maker(*LIVE_GRAPH_MADE_WITH))
        problems = []
        for name, arguments in LIVE_GRAPH_METHODS.items():
            method = getattr(graph, name, None)
            why = "is missing" if method is None else (
                "is not callable" if not callable(method) else accepts(method, arguments))
            if why:
                problems.append(f"LiveGraph.{name} {why}")
        if problems:
            raise Broken("; ".join(problems))
        # What a live run does right after making the window: its first point.
        initial = LIVE_GRAPH_MADE_WITH[3]
        self.host.call_method(graph, "update_graph", "Vesmira", [0], [initial], 0)
        self.host.call_method(graph, "keep_alive")
        return "LiveGraph is made with the strategy's arguments, draws its first point and has run()"

    # ---- the table's answers ----

    def read_positions(self):
        values = tuple(self.call("result_check", self.casino, self.table, position) for position in (1, 2))
        for position, value in zip((1, 2), values):
            if not is_pocket(value):
                raise Broken(f"Rotamat.result_check(casino, table, {position}) gave {shown(value)}, not a whole "
                             f"number 0 to 36")
        return values

    def result_check(self):
        newest, before = self.read_positions()
        return f"positions 1 and 2 give {newest} and {before}"

    def get_base_units(self):
        chips = self.call("get_base_units", self.casino, self.table, self.currency)
        try:
            count = len(chips)
            listed = [chips[i] for i in range(count)]
        except Exception as error:  # noqa: BLE001 - any failure means it is not an indexable sequence
            raise Broken(f"Rotamat.get_base_units gave {shown(chips)}, not an indexable sequence "
                         f"({type(error).__name__}: {error})") from None
        if not listed:
            raise Broken("Rotamat.get_base_units gave no chips")
        bad = [chip for chip in listed if not (is_number(chip) and 0 < chip < float("inf"))]
        if bad:
            raise Broken(f"Rotamat.get_base_units gave {shown(bad[0])} among {shown(listed)}, not a chip value "
                         f"above 0")
        self.chips = listed
        return f"chips {shown(listed)}"

    def max_bets(self):
        maxima = self.call("max_bets", self.casino, self.table)
        try:
            colour = maxima[6]
        except Exception as error:  # noqa: BLE001
            raise Broken(f"Rotamat.max_bets gave {shown(maxima)}, which has no seventh item "
                         f"({type(error).__name__}: {error})") from None
        if not is_number(colour):
            raise Broken(f"Rotamat.max_bets gave {shown(colour)} as its seventh item (the maximum on a colour), "
                         f"not a number")
        return f"the maximum on a colour is {shown(colour)}"

    def format_time(self):
        texts = []
        for seconds in TIME_SAMPLES:
            text = self.call("format_time", seconds)
            if not isinstance(text, str):
                raise Broken(f"Rotamat.format_time({seconds}) gave {shown(text)}, not a text")
            texts.append(f"{seconds} s -> {shown(text)}")
        return ", ".join(texts)

    def is_light(self):
        value, seconds = self.host.call("is_light", self.casino, self.table, limit=AT_ONCE_SECONDS)
        return f"answered {shown(value)} in {seconds:.3f} s"

    def find_best_combination(self):
        asked = 0
        for chip in self.chips:
            for units in self.stake_units:
                # The stake as the strategy works it out from a chip as base unit.
                stake = round(units * chip, 2)
                combination = self.call("find_best_combination", self.casino, self.table, self.currency, stake,
                                        self.version)
                asked += 1
                what = f"Rotamat.find_best_combination(stake={stake!r}) gave {shown(combination)}"
                try:
                    pairs = list(combination.items())
                except Exception as error:  # noqa: BLE001
                    raise Broken(f"{what}, not a mapping ({type(error).__name__}: {error})") from None
                total = Fraction(0)
                for value, count in pairs:
                    if value not in self.chips:
                        raise Broken(f"{what}: {shown(value)} is not one of the table's chips "
                                     f"{shown(self.chips)}")
                    if not is_whole(count) or count < 0:
                        raise Broken(f"{what}: {shown(count)} clicks of {shown(value)} is not a whole number "
                                     f"of clicks")
                    total += exact(value) * count
                if total != exact(stake):
                    raise Broken(f"{what}, which makes {float(total)!r}, not {stake!r}")
        units = "/".join(map(str, self.stake_units))
        return f"all {asked} stakes ({units} base units at each chip) made exactly"

    def spin_wheel(self):
        def draw():
            return [spin() for _ in range(WHEEL_DRAWS)]
        spin = self.host.lookup("Percentages", "spin_wheel")
        numbers_drawn = self.host.run(f"{WHEEL_DRAWS} calls of Percentages.spin_wheel()", draw)
        counts = [0] * POCKETS
        for value in numbers_drawn:
            if not is_pocket(value):
                raise Broken(f"Percentages.spin_wheel() gave {shown(value)}, not a whole number 0 to 36")
            counts[value] += 1
        never = [number for number, count in enumerate(counts) if count == 0]
        if never:
            raise Broken(f"Percentages.spin_wheel() never gave {', '.join(map(str, never))} in {WHEEL_DRAWS} draws")
        statistic, p_value = chi_square_p_value(counts)
        verdict = (f"{WHEEL_DRAWS} draws, chi-square {statistic:.1f} with {POCKETS - 1} degrees of freedom, "
                   f"p = {p_value:.3g}")
        if p_value < FAIR_WHEEL_P:
            raise Broken(f"Percentages.spin_wheel() is not a fair wheel: {verdict} (least {min(counts)}, most "
                         f"{max(counts)} of one number)")
        return verdict

    # ---- the live table over several rounds ----

    def timing(self):
        timing = ("can_I_bet", "bet_time_closed", "result_check_rounds")
        unusable = [f for f in ("can_I_bet", "bet_time_closed", "result_check") if f in self.unusable]
        if unusable or "result_check" in self.failed:
            why = (f"{', '.join(unusable)} is missing or takes other arguments" if unusable
                   else "it needs result_check, which did not pass")
            for name in timing:
                self.record(name, SKIP, f"not checked: {why}")
            return
        rounds = Rounds(self)
        rounds.play()
        for name in timing:
            self.record(name, *rounds.verdict(name))


class Broken(Exception):
    """What a clause saw that breaks it."""


class Rounds:
    """Watches the table for a few rounds, as a live run waits for it:
    bets open (can_I_bet), the round's number in (bet_time_closed), and
    bet_time_closed again, which must find that number already in."""

    def __init__(self, checks):
        self.checks = checks
        self.limit = checks.host.limit
        self.failures = {}  # clause -> what was seen
        self.waits = []  # seconds until can_I_bet answered true, per round
        self.closes = []  # seconds bet_time_closed took, per round
        self.moved = 0  # rounds where the history moved on by one

    def play(self):
        attempts = 0
        while self.moved < self.checks.rounds and attempts < self.checks.rounds + EXTRA_ROUNDS and not self.failures:
            attempts += 1
            self.play_round()
        if not self.failures and self.moved < self.checks.rounds:
            self.failures["bet_time_closed"] = (f"in {attempts} rounds the two newest numbers never showed a new "
                                                f"number after Rotamat.bet_time_closed returned")

    def fail(self, clause, seen):
        self.failures.setdefault(clause, seen)

    def wait_until_true(self, name, what):
        """Asks `name` until it answers true, as the run does; seconds taken,
        or None after a failure."""
        start = time.monotonic()
        while True:
            try:
                answer = self.checks.call(name, self.checks.casino, self.checks.table, limit=self.limit)
            except HostCallFailed as error:
                self.fail(name, str(error))
                return None
            true = self.truth(name, answer)
            if true is None:
                return None
            if true:
                return time.monotonic() - start
            if time.monotonic() - start > self.limit:
                self.fail(name, f"Rotamat.{name} answered {shown(answer)} for {self.limit:g} s: {what}")
                return None

    def truth(self, name, answer):
        """bool(answer) as a live run asks it, or None when that raised."""
        try:
            return bool(answer)
        except Exception as error:  # noqa: BLE001 - the host's own __bool__
            self.fail(name, f"Rotamat.{name} answered {shown(answer)}, whose truth raised {type(error).__name__}")
            return None

    def read(self):
        try:
            return self.checks.read_positions()
        except (HostCallFailed, Broken) as error:
            self.fail("result_check_rounds", str(error))
            return None

    def play_round(self):
        waited = self.wait_until_true("can_I_bet", "bets never opened")
        if waited is None:
            return
        self.waits.append(waited)
        before, again = self.read(), self.read()
        if before is None or again is None:
            return
        if before != again:
            self.fail("result_check_rounds", f"Rotamat.result_check gave positions 1 and 2 as {before} and then "
                                             f"{again} while bets were open")
            return
        closed = self.wait_until_true("bet_time_closed", "the round's number never came")
        if closed is None:
            return
        self.closes.append(closed)
        after = self.read()
        if after is None:
            return
        try:
            answer, seconds = self.checks.host.call("bet_time_closed", self.checks.casino, self.checks.table)
        except HostCallFailed as error:
            self.fail("bet_time_closed", f"called again once the number was in: {error}")
            return
        true = self.truth("bet_time_closed", answer)
        if true is None:
            return
        if seconds > AT_ONCE_SECONDS or not true:
            self.fail("bet_time_closed", f"Rotamat.bet_time_closed, called again once the number {after[0]} was "
                                         f"in, answered {shown(answer)} after {seconds:.2f} s: it must answer true at "
                                         f"once")
            return
        self.judge(before, after, closed)

    def judge(self, before, after, closed):
        """How the two newest numbers moved over one round."""
        if after == before:
            if before[0] == before[1]:
                return  # a repeated number: a still history and a new equal number look the same
            self.fail("bet_time_closed", f"Rotamat.bet_time_closed returned after {closed:.3f} s with no new "
                                         f"number in (positions 1 and 2 still {before[0]} and {before[1]}): it "
                                         f"must wait for the number of the spin just bet")
        elif after[1] == before[0]:
            self.moved += 1
        elif after[0] == before[1]:
            self.fail("result_check_rounds", f"after a spin Rotamat.result_check gave position 1 as {after[0]} "
                                             f"(position 2 before) and position 2 as {after[1]}: positions 1 and 2 "
                                             f"look swapped (1 must be the newest number)")
        else:
            self.fail("bet_time_closed", f"after Rotamat.bet_time_closed positions 1 and 2 were {after[0]} and "
                                         f"{after[1]}, and {before[0]}, the newest number before, was not at "
                                         f"position 2: it returned more than one spin late")

    def verdict(self, clause):
        if clause in self.failures:
            return FAIL, self.failures[clause]
        if clause == "can_I_bet":
            if not self.waits:
                return SKIP, "not checked"
            return PASS, f"true in {len(self.waits)} rounds, after at most {max(self.waits):.2f} s"
        if clause == "bet_time_closed":
            if self.moved == 0 or "result_check_rounds" in self.failures:
                return SKIP, "not checked: no round ended with the history moved on by one"
            return PASS, (f"returned with the round's number in ({self.moved} rounds, at most {max(self.closes):.2f} "
                          f"s), and at once when called again")
        if self.moved == 0:
            return SKIP, "not checked: no round ended with a new number in"
        return PASS, f"the newest number moved to position 2 in each of {self.moved} rounds"
