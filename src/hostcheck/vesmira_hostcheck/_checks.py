"""The clauses of the host contract, each checked by reading the table or
asking the host's functions, never by playing."""

import inspect
import itertools
import math
import numbers
import random
import time
from collections.abc import Callable
from fractions import Fraction
from reprlib import Repr
from typing import Any

from ._calls import (
    LIVE_GRAPH_ARGUMENTS,
    LIVE_GRAPH_METHODS,
    PERCENTAGES_FUNCTIONS,
    ROTAMAT_FUNCTIONS,
    Host,
    HostCallFailed,
    accepts,
    one_line,
)
from ._watch import TkThreads
from ._wheel import (
    chi_square_p_value,
    lag_repeats,
    normal_tail,
    pairs_p_value,
    period,
    runs_z,
)

PASS, FAIL, SKIP = "PASS", "FAIL", "SKIP"
POCKETS = 37  # a single-zero wheel: 0 to 36
AT_ONCE_SECONDS = 1.0  # "answers at once": is_light, and bet_time_closed once its number is in
READ_AT_ONCE_SECONDS = 0.5  # result_check: the run reads the number as the next bet waits
WAITED_SECONDS = 0.2  # a bet_time_closed that took this long waited for something
WHEEL_DRAWS = POCKETS * 200  # about 200 draws a pocket: a missing or doubled pocket stands out
FAIR_WHEEL_P = 1e-4  # each test of the wheel fails a fair wheel this rarely
LAG_Z = 5.0  # a repeat rate at one of 37 lags this many standard errors off (about 2e-5 for a fair wheel)
# The success percentage that the strategy's simulation gives with the
# host's wheel and with a fair one: the arguments of Vesmira_Percentage
# (base unit, balance, goal, loss limit, quiet), its runs, and how many
# standard errors of the difference fail the wheel.
SUCCESS_ARGUMENTS = (1, 100, 20, 50, True)
SUCCESS_RUNS = 10000
SUCCESS_Z = 4.5
# The fair wheel it is compared with: numbers drawn in advance (a wheel
# written in C, so that the reference costs a fraction of a second), more
# than 10000 runs of those arguments take.
FAIR_DRAWS_BYTES = 8_000_000
WHEEL_SECONDS = 300.0  # the longest the wheel's draws and the two estimates may take
TIME_SAMPLES = (0, 59, 3600, 86399)
# Rounds whose two newest numbers cannot tell a moved history from a still
# one (a repeated number) are played again, this many at most.
EXTRA_ROUNDS = 5
# The live statistics window as a live run makes it.
LIVE_GRAPH_MADE_WITH = ("Live Stats", "Vesmira", "assets/Rotamat_logo.ico", 1000)
DRAW_SECONDS = 2.0  # a Tk window shows some Tk call this soon after update_graph
# The run's own pauses while it places a stake: 0.01 s between the two
# clicks at the centre, 0.1 s after each chip.
CENTRE_PAUSE, CHIP_PAUSE = 0.01, 0.1
# A can_I_bet that waited this long after one number and answered at once
# after another answered true while bets were closed.
PAUSE_SECONDS, AT_ONCE_AFTER_NUMBER = 0.5, 0.05
POLL_SECONDS = 0.05  # how often the history is read while a number is awaited
# bet_time_closed is asked late (once the number is in) only at a table
# whose can_I_bet waited at least this long after every number: the pause
# in which the number is in and the next round not open.
LATE_CALL_PAUSE = 0.25
# The last round asks can_I_bet again this long before the next number is
# due (the table's own round length, as measured), when bets are closed.
PROBE_LEAD = 0.15

TIMING = ("can_I_bet", "bet_time_closed", "result_check_rounds")
# Every clause, in the order checked.
CLAUSES = (
    "setup",
    "modules",
    "installation",
    "functions",
    "click_arguments",
    "live_graph",
    "result_check",
    "get_base_units",
    "max_bets",
    "format_time",
    "is_light",
    "find_best_combination",
    "spin_wheel",
    "wheel_success",
    "wheel_independence",
    *TIMING,
    "side_effects",
)

# Where each clause's rule is explained.
DOCS = {
    "modules": "installing",
    "installation": "installing",
    "setup": "checker",
    "functions": "contract",
    "click_arguments": "contract",
    "live_graph": "contract",
    "result_check": "contract",
    "get_base_units": "contract",
    "max_bets": "contract",
    "format_time": "contract",
    "is_light": "timing",
    "find_best_combination": "contract",
    "spin_wheel": "contract",
    "wheel_success": "contract",
    "wheel_independence": "contract",
    "can_I_bet": "timing",
    "bet_time_closed": "timing",
    "result_check_rounds": "timing",
    "side_effects": "checker",
}

# The arguments the strategy passes to the functions that click, by the
# name of what each one is, and other names a host may give that argument.
CLICK_FUNCTIONS = {
    name: ROTAMAT_FUNCTIONS[name]
    for name in ("click_at_base_unit", "click_on_red", "click_on_black", "click_at_undo", "click_at")
}
SAME_MEANING = {
    "chip": {"chip", "base_unit", "base_unit_1", "unit", "chip_value", "value", "amount", "denomination"},
    "balance": {"balance", "current_balance"},
    "initial_balance": {"initial_balance", "start_balance", "starting_balance", "balance_start"},
    "casino": {"casino"},
    "table": {"table", "table_name"},
    "currency": {"currency"},
    "version": {"version"},
    "x": {"x"},
    "y": {"y"},
}
# Example values of the strategy's arguments, for showing which host
# argument gets which value.
CLICK_VALUES = {
    "casino": "casino",
    "table": "table",
    "currency": "currency",
    "chip": 0.5,
    "balance": 987.5,
    "initial_balance": 1000.0,
    "version": "version",
    "x": 960.0,
    "y": 540.0,
}

# Host answers in a verdict line: shortened, so that the line stays one line.
_short = Repr()
_short.maxlist = _short.maxtuple = _short.maxdict = 12
_short.maxstring = _short.maxother = 60

Verdict = tuple[str, str, str]


def shown(value: object) -> str:
    try:
        return " ".join(_short.repr(value).splitlines())
    except Exception as error:  # noqa: BLE001 - the host's own __repr__
        return f"<{type(value).__name__} whose repr raised {type(error).__name__}>"


def docs_page(clause: str) -> str:
    return f"docs/host-guide/{DOCS[clause]}.md"


def subject(clause: str) -> str:
    """The host function a clause is about."""
    if clause in ROTAMAT_FUNCTIONS or clause == "result_check_rounds":
        return f"Rotamat.{clause.removesuffix('_rounds')}"
    if clause in PERCENTAGES_FUNCTIONS or clause.startswith("wheel_"):
        return "Percentages.spin_wheel"
    return "Live_Graph.LiveGraph" if clause == "live_graph" else "the host"


def is_whole(value: object) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def is_pocket(value: object) -> bool:
    """A number 0 to 36, as an int or a float equal to one (3.0 counts)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        return False
    if not is_whole(value) and not (isinstance(value, float) and value.is_integer()):
        return False
    return 0 <= float(value) < POCKETS


def pocket(value: Any) -> int:
    return int(value)


def exact(amount: object) -> Fraction:
    """An amount as the decimal it prints as (0.1 is one tenth), exactly."""
    return Fraction(str(amount))


def is_number(value: object) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def fair_wheel(seed: int = 2029) -> Callable[[], int]:
    """A fair wheel written in C: random bytes below 222 (6 x 37) taken
    modulo 37, the rest dropped, dealt in turn (and again from the start,
    should a simulation ever need more)."""
    keep = bytes(value % POCKETS for value in range(6 * POCKETS)) + bytes(256 - 6 * POCKETS)
    drop = bytes(range(6 * POCKETS, 256))
    numbers = random.Random(seed).randbytes(FAIR_DRAWS_BYTES).translate(keep, drop)
    return itertools.cycle(numbers).__next__


class Broken(Exception):
    """What a clause saw that breaks it."""


class NotJudged(Exception):
    """Why a clause cannot be judged (a SKIP)."""


class Checks:
    """Runs the clauses in order against one table; `verdicts` gets a
    (clause, verdict, detail) for each.

    `decided` holds the verdicts of an earlier host process that was ended
    (a call outlasted its limit): those clauses are not checked again, and
    `facts` what they measured that later clauses use. `emit` is told each
    clause as it starts and each verdict as it is decided."""

    def __init__(
        self,
        host: Host,
        casino: str,
        table: str,
        currency: str,
        rounds: int,
        version: object,
        stake_units: list[Any],
        *,
        base_unit: float | None = None,
        decided: dict[str, str] | None = None,
        facts: dict[str, Any] | None = None,
        emit: Callable[..., None] | None = None,
        tk: TkThreads | None = None,
    ) -> None:
        self.host = host
        self.casino, self.table, self.currency = casino, table, currency
        self.rounds = rounds
        self.version = version
        self.stake_units = stake_units
        self.base_unit = base_unit
        self.decided = decided or {}
        self.facts: dict[str, Any] = dict(facts or {})
        self.emit = emit
        self.tk = tk
        self.verdicts: list[Verdict] = []
        self.unusable: set[str] = set()  # host functions missing or refusing their arguments
        self.failed: set[str] = set()
        self.chips: list[Any] | None = None

    def record(self, clause: str, verdict: str, detail: str) -> None:
        self.verdicts.append((clause, verdict, detail))
        if verdict == FAIL:
            self.failed.add(clause)
        if self.emit is not None and clause not in self.decided:
            self.emit(verdict=[clause, verdict, detail])

    def fact(self, name: str, value: Any) -> None:
        self.facts[name] = value
        if self.emit is not None:
            self.emit(fact=[name, value])

    def clause(
        self, name: str, check: Callable[[], str], needs: tuple[str, ...] = (), after: tuple[str, ...] = ()
    ) -> None:
        """Runs `check()`, which returns the PASS detail or raises
        HostCallFailed / Broken with what was seen; skipped when a function
        it calls is unusable or a clause it builds on failed."""
        if name in self.decided:
            # Checked by an earlier host process; get_base_units is asked
            # again (at once) for the chips that later clauses use.
            if name == "get_base_units" and self.decided[name] == PASS:
                try:
                    check()
                except (HostCallFailed, Broken):
                    pass
            self.verdicts.append((name, self.decided[name], ""))
            if self.decided[name] == FAIL:
                self.failed.add(name)
            return
        if self.emit is not None:
            self.emit(clause=name)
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
        except NotJudged as error:
            self.record(name, SKIP, f"not checked: {error}")
        except (HostCallFailed, Broken) as error:
            self.record(name, FAIL, str(error))
        except Exception as error:  # noqa: BLE001 - an answer whose comparisons raise, say
            self.record(
                name,
                FAIL,
                f"what {subject(name)} gave could not be examined: {type(error).__name__}: {one_line(error)}",
            )

    def call(self, name: str, *args: Any, limit: float | None = None) -> Any:
        return self.host.call(name, *args, limit=limit)[0]

    def run(self) -> list[Verdict]:
        self.clause("functions", self.functions)
        self.clause("click_arguments", self.click_arguments, after=("functions",))
        self.clause("live_graph", self.live_graph)
        self.clause("result_check", self.result_check, needs=("result_check",))
        self.clause("get_base_units", self.get_base_units, needs=("get_base_units",))
        self.clause("max_bets", self.max_bets, needs=("max_bets",))
        self.clause("format_time", self.format_time, needs=("format_time",))
        self.clause("is_light", self.is_light, needs=("is_light",))
        self.clause(
            "find_best_combination",
            self.find_best_combination,
            needs=("find_best_combination",),
            after=("get_base_units",),
        )
        self.clause("spin_wheel", self.spin_wheel, needs=("spin_wheel",))
        self.clause("wheel_success", self.wheel_success, needs=("spin_wheel",))
        self.clause("wheel_independence", self.wheel_independence, needs=("spin_wheel",))
        self.timing()
        return self.verdicts

    # ---- the interface ----

    def functions(self) -> str:
        problems = []
        for module, table in (("Rotamat", ROTAMAT_FUNCTIONS), ("Percentages", PERCENTAGES_FUNCTIONS)):
            for name, arguments in table.items():
                try:
                    function = self.host.lookup(module, name)
                except HostCallFailed as error:
                    problems.append(str(error))
                    self.unusable.add(name)
                    continue
                why = (
                    f"is not callable ({type(function).__name__})"
                    if not callable(function)
                    else accepts(function, arguments)
                )
                if why:
                    problems.append(f"{module}.{name} {why}")
                    self.unusable.add(name)
        if problems:
            raise Broken("; ".join(problems))
        return (
            f"the {len(ROTAMAT_FUNCTIONS)} Rotamat functions and Percentages.spin_wheel exist and take "
            f"the strategy's arguments"
        )

    def click_arguments(self) -> str:
        """The click functions are never called: the strategy's arguments
        are bound to each one's own signature (what a stand-in with that
        signature would record), and an argument named for one thing that
        gets another fails."""
        problems, shown_bindings = [], []
        for name, roles in CLICK_FUNCTIONS.items():
            function = self.host.lookup("Rotamat", name)
            try:
                signature = inspect.signature(function)
            except (TypeError, ValueError):
                shown_bindings.append(f"{name} (signature not readable)")
                continue
            strategy_roles = ["chip" if role == "base_unit" else role for role in roles]
            # The stand-in's record: which of the host's arguments gets
            # which of the strategy's values (bind raises as a call would).
            signature.bind(*(CLICK_VALUES[role] for role in strategy_roles))
            received: list[str] = []
            for parameter, role in zip(signature.parameters.values(), strategy_roles):
                if parameter.kind in (parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD):
                    received.append(f"*{parameter.name}")
                    break
                received.append(f"{parameter.name}={role}")
                spoken = parameter.name.lower()
                meant = [other for other, names in SAME_MEANING.items() if spoken in names]
                if meant and role not in meant:
                    problems.append(
                        f"Rotamat.{name}{signature} gets the strategy's {role} "
                        f"({CLICK_VALUES[role]!r}) in its argument {parameter.name!r}, which names "
                        f"the {meant[0]}"
                    )
            shown_bindings.append(f"{name}({', '.join(received)})")
        if problems:
            raise Broken("; ".join(problems))
        return "the strategy's arguments land in " + ", ".join(shown_bindings)

    def live_graph(self) -> str:
        made_with = ", ".join(map(repr, LIVE_GRAPH_MADE_WITH))
        maker = self.host.lookup("Live_Graph", "LiveGraph")
        why = accepts(maker, LIVE_GRAPH_ARGUMENTS) if callable(maker) else "is not callable"
        if why:
            raise Broken(f"Live_Graph.LiveGraph {why}")
        tk_calls = self.tk.calls if self.tk is not None else 0
        graph = self.host.run(f"Live_Graph.LiveGraph({made_with})", lambda: maker(*LIVE_GRAPH_MADE_WITH))
        problems = []
        for name, arguments in LIVE_GRAPH_METHODS.items():
            method = getattr(graph, name, None)
            why = (
                "is missing"
                if method is None
                else ("is not callable" if not callable(method) else accepts(method, arguments))
            )
            if why:
                problems.append(f"LiveGraph.{name} {why}")
        if problems:
            raise Broken("; ".join(problems))
        # What a live run does right after making the window, its first
        # point, then a bet's point with the run's own lists, which the
        # window must leave as they are.
        initial = LIVE_GRAPH_MADE_WITH[3]
        first_xs, first_balances = [0], [initial]
        drawn_from = time.monotonic()
        self.host.call_method(graph, "update_graph", "Vesmira", first_xs, first_balances, 0)
        self.host.call_method(graph, "keep_alive")
        xs, balances = [0, 0], [initial, initial]
        update_start = time.monotonic()
        self.host.call_method(graph, "update_graph", "Vesmira", xs, balances, 1)
        self.fact("graph_seconds", time.monotonic() - update_start)
        self.host.call_method(graph, "keep_alive")
        for given, kept, what in (
            (first_xs, [0], "xs"),
            (first_balances, [initial], "balances"),
            (xs, [0, 0], "xs"),
            (balances, [initial, initial], "balances"),
        ):
            if given != kept:
                raise Broken(
                    f"LiveGraph.update_graph changed the run's {what} list from {kept} to {shown(given)}: "
                    f"the lists belong to the run, which stores them"
                )
        drew = ""
        if self.tk is not None and self.tk.roots:
            deadline = time.monotonic() + DRAW_SECONDS
            while self.tk.last_call < drawn_from and time.monotonic() < deadline:
                time.sleep(0.05)
            if self.tk.crossings:
                raise Broken(
                    f"Live_Graph touched Tk from a thread other than the one that made the root: "
                    f"{'; '.join(self.tk.crossings[:3])} (widgets belong to the GUI thread; hand the "
                    f"drawing to it through a queue)"
                )
            if self.tk.last_call < drawn_from:
                raise Broken(
                    f"LiveGraph.update_graph and keep_alive drew nothing: no Tk call came within "
                    f"{DRAW_SECONDS:g} s (is the host's GUI loop running?)"
                )
            drew = f", with {self.tk.calls - tk_calls} Tk calls on the root's thread"
        elif self.tk is not None:
            drew = " (no Tk root was made, so whether it drew is not seen)"
        return (
            f"LiveGraph is made with the strategy's arguments, draws its first point{drew}, leaves the run's "
            f"lists as they were and has run()"
        )

    # ---- the table's answers ----

    def read_positions(self) -> tuple[int, int]:
        values = []
        for position in (1, 2):
            value, seconds = self.host.call("result_check", self.casino, self.table, position)
            if not is_pocket(value):
                raise Broken(
                    f"Rotamat.result_check(casino, table, {position}) gave {shown(value)}, not a whole number 0 to 36"
                )
            if seconds > READ_AT_ONCE_SECONDS:
                raise Broken(
                    f"Rotamat.result_check(casino, table, {position}) took {seconds:.2f} s: it must "
                    f"answer at once (within {READ_AT_ONCE_SECONDS:g} s), the number is already in"
                )
            self.facts["read_seconds"] = max(self.facts.get("read_seconds", 0.0), seconds)
            values.append(pocket(value))
        return values[0], values[1]

    def result_check(self) -> str:
        newest, before = self.read_positions()
        return f"positions 1 and 2 give {newest} and {before}, each within {READ_AT_ONCE_SECONDS:g} s"

    def get_base_units(self) -> str:
        chips = self.call("get_base_units", self.casino, self.table, self.currency)
        try:
            count = len(chips)
            listed = [chips[i] for i in range(count)]
        except Exception as error:  # noqa: BLE001 - any failure means it is not an indexable sequence
            raise Broken(
                f"Rotamat.get_base_units gave {shown(chips)}, not an indexable sequence "
                f"({type(error).__name__}: {error})"
            ) from None
        if not listed:
            raise Broken("Rotamat.get_base_units gave no chips")
        bad = [chip for chip in listed if not (is_number(chip) and 0 < chip < float("inf"))]
        if bad:
            raise Broken(f"Rotamat.get_base_units gave {shown(bad[0])} among {shown(listed)}, not a chip value above 0")
        self.chips = listed
        return f"chips {shown(listed)}"

    def max_bets(self) -> str:
        maxima = self.call("max_bets", self.casino, self.table)
        try:
            colour = maxima[6]
        except Exception as error:  # noqa: BLE001
            raise Broken(
                f"Rotamat.max_bets gave {shown(maxima)}, which has no seventh item ({type(error).__name__}: {error})"
            ) from None
        if not is_number(colour):
            raise Broken(
                f"Rotamat.max_bets gave {shown(colour)} as its seventh item (the maximum on a colour), not a number"
            )
        if not (math.isfinite(colour) and colour > 0):
            raise Broken(
                f"Rotamat.max_bets gave {shown(colour)} as its seventh item (the maximum on a colour): "
                f"it must be a finite number above 0, or every run ends at once"
            )
        return f"the maximum on a colour is {shown(colour)}"

    def format_time(self) -> str:
        texts = []
        for seconds in TIME_SAMPLES:
            text = self.call("format_time", seconds)
            if not isinstance(text, str):
                raise Broken(f"Rotamat.format_time({seconds}) gave {shown(text)}, not a text")
            texts.append(f"{seconds} s -> {shown(text)}")
        return ", ".join(texts)

    def is_light(self) -> str:
        """Polled with no pause, as a live run polls it, until it answers
        false: each answer at once, false within the time limit."""
        is_light = self.host.lookup("Rotamat", "is_light")
        casino, table, limit = self.casino, self.table, self.host.limit

        def poll() -> tuple[int, float, float, Any]:
            start = time.monotonic()
            calls, slowest = 0, 0.0
            while True:
                asked = time.monotonic()
                answer = is_light(casino, table)
                calls += 1
                slowest = max(slowest, time.monotonic() - asked)
                if slowest > AT_ONCE_SECONDS or not answer or time.monotonic() - start > limit:
                    return calls, time.monotonic() - start, slowest, answer

        calls, seconds, slowest, answer = self.host.run(
            f"Rotamat.is_light({casino!r}, {table!r}), polled until false", poll, limit=limit + AT_ONCE_SECONDS
        )
        if slowest > AT_ONCE_SECONDS:
            raise Broken(
                f"Rotamat.is_light took {slowest:.2f} s to answer: a live run polls it with no pause, it "
                f"must answer at once (within {AT_ONCE_SECONDS:g} s)"
            )
        if answer:
            raise Broken(
                f"Rotamat.is_light answered {shown(answer)} for {seconds:.1f} s ({calls} calls): it must "
                f"turn false once the table leaves its light state, within {limit:g} s"
            )
        return f"answered {shown(answer)} after {seconds:.3f} s ({calls} calls, the slowest {slowest:.3f} s)"

    def stakes(self) -> list[tuple[Any, Any]]:
        """(base unit, stake) for every stake the strategy can ask: each chip
        as the base unit (and --base-unit), 1, 2 and 4 base units (the units
        a step stakes), rounded to cents as the strategy rounds them."""
        assert self.chips is not None
        units = list(self.chips) + ([self.base_unit] if self.base_unit is not None else [])
        return [(unit, round(steps * unit, 2)) for unit in units for steps in self.stake_units]

    def find_best_combination(self) -> str:
        assert self.chips is not None
        most_clicks, slowest = 0, 0.0
        stakes = self.stakes()
        for unit, stake in stakes:
            combination, seconds = self.host.call(
                "find_best_combination", self.casino, self.table, self.currency, stake, self.version
            )
            slowest = max(slowest, seconds)
            what = f"Rotamat.find_best_combination(stake={stake!r}) gave {shown(combination)}"
            try:
                pairs = list(combination.items())
            except Exception as error:  # noqa: BLE001
                raise Broken(f"{what}, not a mapping ({type(error).__name__}: {error})") from None
            total, clicks = Fraction(0), 0
            for item in pairs:
                try:
                    value, count = item
                except Exception:  # noqa: BLE001 - the run unpacks each item the same way
                    raise Broken(f"{what}: the item {shown(item)} is not a (chip, clicks) pair") from None
                if value not in self.chips:
                    raise Broken(f"{what}: {shown(value)} is not one of the table's chips {shown(self.chips)}")
                if not is_whole(count) or count < 0:
                    raise Broken(f"{what}: {shown(count)} clicks of {shown(value)} is not a whole number of clicks")
                total += exact(value) * count
                clicks += count
            if total != exact(stake):
                raise Broken(
                    f"{what}, which makes {float(total)!r}, not {stake!r} ({'/'.join(map(str, self.stake_units))} "
                    f"base units of {shown(unit)})"
                )
            most_clicks = max(most_clicks, clicks)
        self.fact("largest_stake_clicks", most_clicks)
        self.fact("combination_seconds", slowest)
        units = "/".join(map(str, self.stake_units))
        extra = f" and of {self.base_unit!r}" if self.base_unit is not None else ""
        return (
            f"all {len(stakes)} stakes ({units} base units of each chip{extra}) made exactly; the largest takes "
            f"{most_clicks} chips"
        )

    def draws(self, judged: bool = False) -> list[int]:
        """The wheel's draws, made once; the clauses after spin_wheel are
        not judged when they were no numbers 0 to 36."""
        if judged and "draws" in self.facts and self.facts["draws"] is None:
            raise NotJudged("it needs Percentages.spin_wheel() to give numbers 0 to 36 (see spin_wheel)")
        if "draws" not in self.facts:
            self.facts["draws"] = None
            spin = self.host.lookup("Percentages", "spin_wheel")

            def draw() -> list[Any]:
                with self.host.unwatched():
                    return [spin() for _ in range(WHEEL_DRAWS)]

            drawn = self.host.run(
                f"{WHEEL_DRAWS} calls of Percentages.spin_wheel()", draw, limit=max(self.host.limit, WHEEL_SECONDS)
            )
            for value in drawn:
                if not is_pocket(value):
                    raise Broken(f"Percentages.spin_wheel() gave {shown(value)}, not a whole number 0 to 36")
            self.facts["draws"] = [pocket(value) for value in drawn]
        return list(self.facts["draws"])

    def spin_wheel(self) -> str:
        drawn = self.draws()
        counts = [0] * POCKETS
        for value in drawn:
            counts[value] += 1
        never = [number for number, count in enumerate(counts) if count == 0]
        if never:
            raise Broken(f"Percentages.spin_wheel() never gave {', '.join(map(str, never))} in {WHEEL_DRAWS} draws")
        statistic, p_value = chi_square_p_value(counts)
        verdict = (
            f"{WHEEL_DRAWS} draws, chi-square {statistic:.1f} with {POCKETS - 1} degrees of freedom, p = {p_value:.3g}"
        )
        if p_value < FAIR_WHEEL_P:
            raise Broken(
                f"Percentages.spin_wheel() is not a fair wheel: {verdict} (least {min(counts)}, most "
                f"{max(counts)} of one number)"
            )
        if 1 - p_value < FAIR_WHEEL_P:
            raise Broken(
                f"Percentages.spin_wheel() is too even for chance: {verdict}, every number between "
                f"{min(counts)} and {max(counts)} times (a deck dealt without putting numbers back?)"
            )
        return verdict

    def wheel_success(self) -> str:
        """The strategy's own success percentage with the host's wheel, and
        with a fair wheel of the same size, in the same simulation."""
        self.draws(judged=True)
        import Vesmira

        # The wheel that the strategy's simulations spin: the Percentages
        # that Vesmira imported.
        wheel = getattr(Vesmira, "Percentages", self.host.modules["Percentages"])
        host_spin = wheel.spin_wheel
        arguments = ", ".join(map(repr, SUCCESS_ARGUMENTS))
        limit = max(self.host.limit, WHEEL_SECONDS)

        def host_percentage_job() -> Any:
            with self.host.unwatched():
                return Vesmira.Vesmira_Percentage(*SUCCESS_ARGUMENTS)

        host_percentage = self.host.run(
            f"Vesmira_Percentage({arguments}) with Percentages.spin_wheel", host_percentage_job, limit=limit
        )

        def fair_percentage() -> Any:
            wheel.spin_wheel = fair_wheel()
            try:
                return Vesmira.Vesmira_Percentage(*SUCCESS_ARGUMENTS)
            finally:
                wheel.spin_wheel = host_spin

        fair_value = self.host.run(f"Vesmira_Percentage({arguments}) with a fair wheel", fair_percentage, limit=limit)
        p1, p2 = host_percentage / 100, fair_value / 100
        pooled = (p1 + p2) / 2
        error = math.sqrt(2 * pooled * (1 - pooled) / SUCCESS_RUNS) * 100
        allowed = SUCCESS_Z * error
        seen = (
            f"{host_percentage:.2f} % of {SUCCESS_RUNS} simulated runs reach the goal with the host's wheel, "
            f"{fair_value:.2f} % with a fair wheel (the difference's standard error {error:.2f} points, "
            f"allowed {allowed:.2f})"
        )
        if abs(host_percentage - fair_value) > allowed:
            raise Broken(f"Percentages.spin_wheel() misleads the strategy's estimates: {seen}")
        return seen

    def wheel_independence(self) -> str:
        drawn = self.draws(judged=True)
        cycle = period(drawn)
        if cycle is not None:
            raise Broken(
                f"Percentages.spin_wheel() repeats itself: its {WHEEL_DRAWS} draws have a period of "
                f"{cycle} (a deterministic wheel)"
            )
        statistic, p_value = pairs_p_value(drawn)
        if p_value < FAIR_WHEEL_P:
            raise Broken(
                f"Percentages.spin_wheel()'s consecutive draws depend on each other: the pairs of classes "
                f"(zero, 1-18, 19-36) give chi-square {statistic:.1f} with 4 degrees of freedom, "
                f"p = {p_value:.3g}"
            )
        z = runs_z(drawn)
        if normal_tail(z) < FAIR_WHEEL_P:
            kind = "too many (alternation)" if z > 0 else "too few (streaks)"
            raise Broken(f"Percentages.spin_wheel()'s runs of wins (1-18) and losses are {kind}: z = {z:.1f}")
        worst = max(lag_repeats(drawn), key=lambda item: abs(item[2]))
        lag, same, z_lag = worst
        if abs(z_lag) > LAG_Z:
            raise Broken(
                f"Percentages.spin_wheel() gives the number it gave {lag} draws before {same} times in "
                f"{WHEEL_DRAWS - lag}, a fair wheel about {(WHEEL_DRAWS - lag) / POCKETS:.0f} (z = "
                f"{z_lag:.1f})"
            )
        return (
            f"no period; pairs chi-square {statistic:.1f} (p = {p_value:.3g}), runs z = {z:.2f}, repeats at "
            f"lags 1 to {POCKETS} within {abs(z_lag):.1f} standard errors"
        )

    # ---- the live table over several rounds ----

    def stake_seconds(self) -> tuple[float, str]:
        """How long a live run takes from can_I_bet answering true to its
        last chip of the largest stake: the window update, the two clicks at
        the centre, the two history reads of a new plan, the combination,
        and 0.1 s after each chip. The click functions' own time is not in
        it (the checker never clicks)."""
        clicks = int(self.facts.get("largest_stake_clicks") or max(self.stake_units, default=1))
        seconds = (
            self.facts.get("graph_seconds", 0.0)
            + CENTRE_PAUSE
            + 2 * self.facts.get("read_seconds", 0.0)
            + self.facts.get("combination_seconds", 0.0)
            + clicks * CHIP_PAUSE
        )
        return seconds, f"{clicks} chips"

    def timing(self) -> None:
        if any(name in self.decided for name in TIMING):
            for name in TIMING:
                self.clause(name, lambda: "not checked: the host process that watched the rounds was ended")
            return
        unusable = [f for f in ("can_I_bet", "bet_time_closed", "result_check") if f in self.unusable]
        if unusable or "result_check" in self.failed:
            why = (
                f"{', '.join(unusable)} is missing or takes other arguments"
                if unusable
                else "it needs result_check, which did not pass"
            )
            for name in TIMING:
                self.record(name, SKIP, f"not checked: {why}")
            return
        rounds = Rounds(self)
        rounds.play()
        for name in TIMING:
            self.record(name, *rounds.verdict(name))


class Rounds:
    """Watches the table for a few rounds, as a live run waits for it: bets
    open (can_I_bet), the time the largest stake takes, the round's number
    in (bet_time_closed), and can_I_bet again for the next round. When the
    table draws on a clock of its own, one more round reads the history
    until the number is in and only then asks bet_time_closed, which must
    find its round's number in."""

    def __init__(self, checks: Checks) -> None:
        self.checks = checks
        self.limit = checks.host.limit
        self.stake, self.stake_text = checks.stake_seconds()
        self.failures: dict[str, str] = {}  # clause -> what was seen
        self.waits: list[float] = []  # seconds until can_I_bet answered true, per round
        self.after_number: list[float] = []  # the same, for the rounds that followed a number
        self.closes: list[float] = []  # seconds bet_time_closed took, per round
        self.to_number: list[float] = []  # seconds from can_I_bet's true to bet_time_closed's
        self.landed: list[float] = []  # time.monotonic() when bet_time_closed answered true, per round
        self.moved = 0  # rounds where the history moved on by one
        self.newest: list[int] = []  # position 1 before the first round and after each
        self.jumps: list[tuple[tuple[int, int], tuple[int, int], float]] = []  # rounds that moved by more than one
        self.afters: list[tuple[int, int]] = []  # positions 1 and 2 after each round, in order
        self.late_call = ""  # what the round that asks bet_time_closed late saw
        self.probed = False  # whether can_I_bet was asked just before a number was due

    def emit_clause(self, name: str) -> None:
        if self.checks.emit is not None:
            self.checks.emit(clause=name)

    def play(self) -> None:
        attempts, follows_number = 0, False
        while self.moved < self.checks.rounds and attempts < self.checks.rounds + EXTRA_ROUNDS and not self.failures:
            attempts += 1
            follows_number = self.play_round(follows_number)
        if self.failures:
            return
        self.judge_jumps()
        if self.failures:
            return
        if self.moved < self.checks.rounds:
            self.failures["bet_time_closed"] = (
                f"in {attempts} rounds the two newest numbers never showed a new "
                f"number after Rotamat.bet_time_closed returned"
            )
            return
        self.late_round()
        if not self.failures:
            self.judge_pauses()

    def fail(self, clause: str, seen: str) -> None:
        self.failures.setdefault(clause, seen)

    def ask(self, name: str) -> tuple[bool, float] | None:
        """One call of can_I_bet or bet_time_closed: (its truth, seconds),
        or None after a failure."""
        self.emit_clause(name)
        try:
            answer, seconds = self.checks.host.call(name, self.checks.casino, self.checks.table, limit=self.limit)
        except HostCallFailed as error:
            self.fail(name, str(error))
            return None
        try:
            return bool(answer), seconds
        except Exception as error:  # noqa: BLE001 - the host's own __bool__
            self.fail(name, f"Rotamat.{name} answered {shown(answer)}, whose truth raised {type(error).__name__}")
            return None

    def wait_until_true(self, name: str, what: str, number_in: int | None = None) -> float | None:
        """Asks `name` until it answers true, as the run does; seconds taken,
        or None after a failure. After a number (`number_in`), a can_I_bet
        that answers false sends the run back to bet_time_closed, which
        must then answer true at once: its round's number is in."""
        start = time.monotonic()
        while True:
            asked = self.ask(name)
            if asked is None:
                return None
            if asked[0]:
                return time.monotonic() - start
            if number_in is not None and name == "can_I_bet":
                again = self.ask("bet_time_closed")
                if again is None:
                    return None
                if again[1] > AT_ONCE_SECONDS or not again[0]:
                    self.fail(
                        "bet_time_closed",
                        f"Rotamat.bet_time_closed, asked again once the number {number_in} "
                        f"of its round was in (can_I_bet answered false), answered "
                        f"{again[0]} after {again[1]:.2f} s: it must answer true at once",
                    )
                    return None
                number_in = None  # a live run asks it again; its answer was seen once
            if time.monotonic() - start > self.limit:
                self.fail(name, f"Rotamat.{name} answered false for {self.limit:g} s: {what}")
                return None

    def read(self) -> tuple[int, int] | None:
        self.emit_clause("result_check_rounds")
        try:
            return self.checks.read_positions()
        except (HostCallFailed, Broken) as error:
            self.fail("result_check_rounds", str(error))
            return None

    def place_stake(self, opened: float, before: tuple[int, int]) -> bool:
        """Waits as long as the run takes to place the largest stake, then
        reads the history again: the number must not have come meanwhile."""
        time.sleep(max(0.0, self.stake - (time.monotonic() - opened)))
        again = self.read()
        if again is None:
            return False
        if again != before:
            took = time.monotonic() - opened
            if again[1] == before[0]:
                self.fail(
                    "can_I_bet",
                    f"Rotamat.can_I_bet answered true, and the number {again[0]} came less than "
                    f"{took:.2f} s later, before the largest stake could be placed (it takes "
                    f"{self.stake:.2f} s: {self.stake_text} at 0.1 s, the window update, the "
                    f"history reads and the combination): it must answer true only with time "
                    f"enough left for the whole stake, never while bets are closed",
                )
            else:
                self.fail(
                    "result_check_rounds",
                    f"Rotamat.result_check gave positions 1 and 2 as {before} and then {again} while bets were open",
                )
            return False
        return True

    def play_round(self, follows_number: bool) -> bool:
        """One round; whether it ended with a number in."""
        number_in = self.newest[-1] if follows_number and self.newest else None
        waited = self.wait_until_true("can_I_bet", "bets never opened", number_in)
        if waited is None:
            return False
        opened = time.monotonic()
        self.waits.append(waited)
        if follows_number:
            self.after_number.append(waited)
        before = self.read()
        if before is None or not self.place_stake(opened, before):
            return False
        if not self.newest:
            self.newest.append(before[0])
        closed = self.wait_until_true("bet_time_closed", "the round's number never came")
        if closed is None:
            return False
        self.closes.append(closed)
        self.landed.append(time.monotonic())
        self.to_number.append(self.landed[-1] - opened)
        after = self.read()
        if after is None:
            return False
        self.newest.append(after[0])
        self.afters.append(after)
        self.judge(before, after, closed)
        return True

    def judge(self, before: tuple[int, int], after: tuple[int, int], closed: float) -> None:
        """How the two newest numbers moved over one round."""
        if after == before:
            if before[0] == before[1]:
                return  # a repeated number: a still history and a new equal number look the same
            if closed >= WAITED_SECONDS:
                self.fail(
                    "result_check_rounds",
                    f"Rotamat.bet_time_closed waited {closed:.2f} s for the round's "
                    f"number, yet Rotamat.result_check still gave positions 1 and 2 "
                    f"as {before[0]} and {before[1]}: result_check does not read the "
                    f"newest numbers (a list read from the wrong end?)",
                )
            else:
                self.fail(
                    "bet_time_closed",
                    f"Rotamat.bet_time_closed returned after {closed:.3f} s with no new "
                    f"number in (positions 1 and 2 still {before[0]} and {before[1]}): it "
                    f"must wait for the number of the spin just bet",
                )
        elif after[1] == before[0]:
            self.moved += 1
        elif after[0] == before[1]:
            self.fail(
                "result_check_rounds",
                f"after a spin Rotamat.result_check gave position 1 as {after[0]} "
                f"(position 2 before) and position 2 as {after[1]}: positions 1 and 2 "
                f"look swapped, or the history is read from the wrong end (1 must be "
                f"the newest number)",
            )
        else:
            self.jumps.append((before, after, closed))

    def judge_jumps(self) -> None:
        """Rounds after which position 2 was not the newest number before:
        either bet_time_closed returned a spin late, or result_check's
        position 2 is not the number before the newest. When position 2
        gave, from the second round on, the newest number of two rounds
        before, it is result_check's."""
        if not self.jumps:
            return
        skipped = 0
        for index in range(2, len(self.newest)):
            if self.newest[index - 2] == self.afters[index - 1][1] and self.newest[index - 2] != self.newest[index - 1]:
                skipped += 1
        before, after, _ = self.jumps[0]
        if skipped and skipped >= len(self.jumps) - 1:
            self.fail(
                "result_check_rounds",
                f"after a spin Rotamat.result_check gave position 2 as the number of "
                f"two spins before (positions 1 and 2 went from {before[0]}, "
                f"{before[1]} to {after[0]}, {after[1]}): position 2 must be the "
                f"number just before the newest",
            )
        else:
            self.fail(
                "bet_time_closed",
                f"after Rotamat.bet_time_closed positions 1 and 2 were {after[0]} and "
                f"{after[1]}, and {before[0]}, the newest number before, was not at "
                f"position 2: it returned more than one spin late (or result_check's "
                f"position 2 is not the number before the newest)",
            )

    def judge_pauses(self) -> None:
        """The table's pause after a number is the table's: a can_I_bet that
        waited for bets to reopen after one number and answered at once
        after another answered while bets were closed."""
        if len(self.after_number) < 2:
            return
        longest, shortest = max(self.after_number), min(self.after_number)
        if longest >= PAUSE_SECONDS and shortest < AT_ONCE_AFTER_NUMBER:
            self.fail(
                "can_I_bet",
                f"Rotamat.can_I_bet, asked right after a number came, waited {longest:.2f} s for "
                f"bets to reopen in one round and answered true after {shortest:.3f} s in "
                f"another: it answered true while bets were closed",
            )

    def late_round(self) -> None:
        """Reads position 1 until the round's number comes, and then, in the
        table's pause after it, asks bet_time_closed: its round's number is
        in, and it must answer at once. A table that opens the next round as
        the number comes in has no such moment (bet_time_closed then belongs
        to the next round), and one that draws only when bet_time_closed is
        asked shows no number meanwhile: for these the late call is left
        out."""
        waited = self.wait_until_true("can_I_bet", "bets never opened", self.newest[-1] if self.newest else None)
        if waited is None:
            return
        self.after_number.append(waited)
        opened = time.monotonic()
        before = self.read()
        if before is None:
            return
        probed = self.probe(before)
        if probed is None:
            return
        if probed != before:
            opened, before = time.monotonic(), probed
        if not self.place_stake(opened, before):
            return
        window = min(self.limit, 2 * max(self.to_number, default=0.0) + 1.0)
        deadline = time.monotonic() + window
        now = before
        while now[0] == before[0] and now[1] == before[1] and time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
            read = self.read()
            if read is None:
                return
            now = read
        if now == before:
            closed = self.wait_until_true("bet_time_closed", "the round's number never came")
            if closed is not None:
                self.late_call = (
                    f"; the table showed no number by itself in {window:.1f} s (it draws when "
                    f"bet_time_closed is asked), so asking it late was not tried"
                )
            return
        if now[1] != before[0]:
            self.fail(
                "result_check_rounds",
                f"the number {now[0]} came (position 1), and Rotamat.result_check then "
                f"gave {now[1]} for position 2, not {before[0]}, the newest number "
                f"before it",
            )
            return
        pause = min(self.after_number, default=0.0)
        if pause < LATE_CALL_PAUSE:
            self.late_call = (
                f"; the table opens the next round as its number comes in (can_I_bet waited only "
                f"{pause:.2f} s after a number), so a bet_time_closed asked after the number belongs "
                f"to the next round and was not asked late"
            )
            return
        asked = self.ask("bet_time_closed")
        if asked is None:
            return
        truth, seconds = asked
        after = self.read()
        if after is None:
            return
        if not truth or seconds > AT_ONCE_SECONDS or after != now:
            self.fail(
                "bet_time_closed",
                f"Rotamat.bet_time_closed, asked once the number {now[0]} of its round was "
                f"in, during the table's pause of about {pause:.2f} s after it, answered "
                f"{truth} after {seconds:.2f} s (positions 1 and 2 then {after[0]} and "
                f"{after[1]}): it must answer true at once, not wait for the next number",
            )
            return
        self.late_call = f"; asked once its round's number {now[0]} was in, it answered at once ({seconds:.3f} s)"

    def probe(self, before: tuple[int, int]) -> tuple[int, int] | None:
        """Asks can_I_bet again just before the next number is due, when the
        table has a clock of its own (its rounds came at a steady pace):
        bets are closed then, and it must wait for the next round. The
        history read after it (None after a failure)."""
        gaps = [later - earlier for earlier, later in zip(self.landed, self.landed[1:])]
        if not gaps or min(gaps) <= self.stake + 2 * PROBE_LEAD:
            return before
        due = self.landed[-1] + min(gaps) - PROBE_LEAD
        # The round since the last number began with can_I_bet above.
        time.sleep(max(0.0, due - time.monotonic()))
        asked_at = time.monotonic()
        if self.wait_until_true("can_I_bet", "bets never opened") is None:
            return None
        now = self.read()
        if now is None:
            return None
        if now == before and not self.place_stake(asked_at, before):
            return None
        self.probed = True
        return now

    def verdict(self, clause: str) -> tuple[str, str]:
        if clause in self.failures:
            return FAIL, self.failures[clause]
        if clause == "can_I_bet":
            if not self.waits:
                return SKIP, "not checked"
            margin = min(self.to_number) - self.stake if self.to_number else float("nan")
            probed = ", and waited for the next round when asked just before a number" if self.probed else ""
            return PASS, (
                f"true in {len(self.waits)} rounds{probed}, after at most {max(self.waits):.2f} s; the largest "
                f"stake takes {self.stake:.2f} s ({self.stake_text}), the number came at least "
                f"{min(self.to_number, default=0.0):.2f} s after the true answer (margin {margin:.2f} s)"
            )
        if clause == "bet_time_closed":
            if self.moved == 0 or "result_check_rounds" in self.failures:
                return SKIP, "not checked: no round ended with the history moved on by one"
            return PASS, (
                f"returned with the round's number in ({self.moved} rounds, at most {max(self.closes):.2f} "
                f"s){self.late_call}"
            )
        if self.moved == 0:
            return SKIP, "not checked: no round ended with a new number in"
        return PASS, f"the newest number moved to position 2 in each of {self.moved} rounds"
