"""The clauses of the host contract, each checked by reading the table or
asking the host's functions, never by playing."""

import inspect
import itertools
import math
import numbers
import random
import time
from collections.abc import Callable
from dataclasses import dataclass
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
from ._timeline import Timeline
from ._watch import TkThreads
from ._wheel import (
    counts_even,
    counts_uneven,
    judged,
    lags_fair,
    normal_tail,
    pairs_independent,
    period,
    runs_fair,
)

PASS, FAIL, SKIP = "PASS", "FAIL", "SKIP"
POCKETS = 37  # a single-zero wheel: 0 to 36
AT_ONCE_SECONDS = 1.0  # "answers at once": is_light, and bet_time_closed once its number is in
READ_AT_ONCE_SECONDS = 0.5  # result_check: the run reads the number as the next bet waits
WAITED_SECONDS = 0.2  # a bet_time_closed that took this long waited for something
WHEEL_DRAWS = POCKETS * 200  # about 200 draws a pocket: a missing or doubled pocket stands out
# The success percentage that the strategy's simulation gives with the
# host's wheel and with a fair one: the arguments of Vesmira_Percentage
# (base unit, balance, goal, loss limit, quiet) and its runs. The
# difference is judged as every test of the wheel is (`_wheel.judged`).
SUCCESS_ARGUMENTS = (1, 100, 20, 50, True)
SUCCESS_RUNS = 10000
# The fair wheel it is compared with: numbers drawn in advance (a wheel
# written in C, so that the reference costs a fraction of a second), more
# than 10000 runs of those arguments take.
FAIR_DRAWS_BYTES = 8_000_000
FAIR_SEEDS = (2029, 2030)  # its draws, and fresh ones when the comparison is drawn again
WHEEL_SECONDS = 300.0  # the longest the wheel's draws and the two estimates may take
TIME_SAMPLES = (0, 59, 3600, 86399)
# Base units that are not chips, as a player types them (the page takes
# multiples of 0.1): the first few that a table's chips make exactly are
# tried as well.
OTHER_BASE_UNITS = (0.3, 0.7, 1.3, 2, 3, 7, 1.5, 15)
OTHER_BASE_UNITS_TRIED = 3
LONG_RUN_POINTS = 5000  # the points of a long run (several hours of spins) handed to update_graph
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
# A can_I_bet asked this soon after a number was first seen is asked in the
# table's pause after it, if the table has one.
PROMPT_SECONDS = 0.15
# A pair of positions that differs from the one before is read again until
# two reads agree, at most this many more times.
SETTLE_READS = 3
# A can_I_bet that answered false this many times in a row, each at once,
# answers instead of waiting.
QUICK_FALSE_ANSWERS = 5
# The rounds stop once this many showed something other than the history
# moved on by one number: enough to judge from.
ODD_ROUNDS = 2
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
    # Only names that say what they are: "amount" or "value" could be a
    # chip's or a balance's, and fail nothing.
    "chip": {"chip", "base_unit", "base_unit_1", "unit", "chip_value", "denomination"},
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


def fair_wheel(seed: int = FAIR_SEEDS[0]) -> Callable[[], int]:
    """A fair wheel written in C: random bytes below 222 (6 x 37) taken
    modulo 37, the rest dropped, dealt in turn (and again from the start,
    should a simulation ever need more)."""
    keep = bytes(value % POCKETS for value in range(6 * POCKETS)) + bytes(256 - 6 * POCKETS)
    drop = bytes(range(6 * POCKETS, 256))
    numbers = random.Random(seed).randbytes(FAIR_DRAWS_BYTES).translate(keep, drop)
    return itertools.cycle(numbers).__next__


def wrapper_refuses(function: Any, arguments: tuple[str, ...]) -> str | None:
    """None when the function that is called takes the documented
    arguments, else why not. `inspect.signature` shows a wrapped function's
    signature (functools.wraps sets `__wrapped__`), yet the call goes to the
    wrapper, which may take fewer."""
    if getattr(function, "__wrapped__", None) is None:
        return None
    why = accepts(function, arguments, follow_wrapped=False)
    return f"is a wrapper whose own signature {why} (the function it wraps is not the one called)" if why else None


def makes(chips: list[int], total: int) -> bool:
    """Whether whole numbers of the chips (in cents) add up to `total`
    cents."""
    reachable = 1  # bit n: n cents can be made
    for chip in chips:
        if chip <= 0:
            continue
        step = chip
        while step <= total:
            reachable |= reachable << step
            step *= 2
    return bool(reachable >> total & 1)


def long_run_lists() -> tuple[list[int], list[float]]:
    """The x values and balances of a long run: LONG_RUN_POINTS points, an x
    value repeated where a pass read no outcome, balances in cents that go
    down and up by the progression's stakes."""
    xs: list[int] = []
    balances: list[float] = []
    balance, x = 1000.0, 0
    for point in range(LONG_RUN_POINTS):
        xs.append(x)
        balances.append(balance)
        if point % 97 != 96:
            x += 1
        balance = round(balance + (0.5 if point % 3 else -1.5) * (1 + point % 4), 2)
    return xs, balances


def changed(kept: list[Any], given: object) -> str:
    """Where the host's list differs from the run's: its length, or the
    first item that changed."""
    if not isinstance(given, list):
        return f"it is now {shown(given)}"
    if len(given) != len(kept):
        return f"{len(kept)} items became {len(given)}"
    index = next(i for i, (a, b) in enumerate(zip(kept, given)) if a != b)
    return f"item {index} went from {kept[index]!r} to {shown(given[index])}"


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
        timeline: Timeline | None = None,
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
        self.colour_maximum: float | None = None  # max_bets' seventh item, once it passed
        self.timeline = timeline if timeline is not None else Timeline()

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
        return self.timed(name, *args, limit=limit)[0]

    def timed(self, name: str, *args: Any, limit: float | None = None) -> tuple[Any, float]:
        """The host's function `name` called with `args`, as Host.call,
        and put on the timeline with its start, end and answer."""
        # Host.call answers (value, seconds): the timeline keeps the value.
        return self.timeline.around(
            name, args, lambda: self.host.call(name, *args, limit=limit), answer_of=lambda answered: answered[0]
        )

    def ran(self, name: str, what: str, job: Callable[[], Any], limit: float | None = None) -> Any:
        """`job()` on the host's thread, as Host.run, put on the timeline
        under `name` (the host function it calls) as `what`."""
        return self.timeline.around(name, (), lambda: self.host.run(what, job, limit), text=what)

    def method(self, target: object, name: str, *args: Any) -> Any:
        """A method of the Live Stats window, as Host.call_method, put on
        the timeline."""
        return self.timeline.around(f"LiveGraph.{name}", args, lambda: self.host.call_method(target, name, *args))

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
                    else accepts(function, arguments) or wrapper_refuses(function, arguments)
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
        graph = self.ran("LiveGraph", f"Live_Graph.LiveGraph({made_with})", lambda: maker(*LIVE_GRAPH_MADE_WITH))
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
        self.method(graph, "update_graph", "Vesmira", first_xs, first_balances, 0)
        self.method(graph, "keep_alive")
        xs, balances = [0, 0], [initial, initial]
        update_start = time.monotonic()
        self.method(graph, "update_graph", "Vesmira", xs, balances, 1)
        self.fact("graph_seconds", time.monotonic() - update_start)
        self.method(graph, "keep_alive")
        # Then the lists of a long run, thousands of points, the same objects
        # again with one more point each, as the run appends to them.
        long_xs, long_balances = long_run_lists()
        self.method(graph, "update_graph", "Vesmira", long_xs, long_balances, 2)
        self.method(graph, "keep_alive")
        grown_xs, grown_balances = long_run_lists()
        grown_xs.append(grown_xs[-1] + 1)
        grown_balances.append(grown_balances[-1] - 2)
        long_xs.append(long_xs[-1] + 1)
        long_balances.append(long_balances[-1] - 2)
        self.method(graph, "update_graph", "Vesmira", long_xs, long_balances, 4)
        self.method(graph, "keep_alive")
        for given, kept, what in (
            (first_xs, [0], "xs"),
            (first_balances, [initial], "balances"),
            (xs, [0, 0], "xs"),
            (balances, [initial, initial], "balances"),
            (long_xs, grown_xs, f"xs ({len(grown_xs)} points)"),
            (long_balances, grown_balances, f"balances ({len(grown_balances)} points)"),
        ):
            if given != kept:
                raise Broken(
                    f"LiveGraph.update_graph changed the run's {what} list: {changed(kept, given)}: "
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
            f"lists as they were (up to {LONG_RUN_POINTS + 1} points) and has run()"
        )

    # ---- the table's answers ----

    def read_positions(self) -> tuple[int, int]:
        values = []
        for position in (1, 2):
            value, seconds = self.timed("result_check", self.casino, self.table, position)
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
        self.colour_maximum = float(colour)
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

        calls, seconds, slowest, answer = self.ran(
            "is_light",
            f"Rotamat.is_light({casino!r}, {table!r}), polled until false",
            poll,
            limit=limit + AT_ONCE_SECONDS,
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

    def stakes(self, units: list[Any] | None = None) -> list[tuple[Any, Any]]:
        """(base unit, stake) for every stake the strategy can ask: each chip
        as the base unit (and --base-unit), or each of `units`, 1, 2 and 4
        base units (the units a step stakes), rounded to cents as the
        strategy rounds them."""
        assert self.chips is not None
        if units is None:
            units = list(self.chips) + ([self.base_unit] if self.base_unit is not None else [])
        return [(unit, round(steps * unit, 2)) for unit in units for steps in self.stake_units]

    def other_units(self) -> list[float]:
        """A few base units that are not chips, as a player may type them
        (multiples of 0.1), whose every stake the chips make exactly and the
        table's maximum on a colour allows."""
        assert self.chips is not None
        chips = {exact(chip) for chip in self.chips}
        cents = sorted({int(chip * 100) for chip in chips if (chip * 100).denominator == 1})
        units = []
        for unit in OTHER_BASE_UNITS:
            stakes = [exact(stake) for _, stake in self.stakes([unit])]
            if exact(unit) in chips or min(stakes) < min(chips):
                continue
            if self.colour_maximum is not None and max(stakes) > self.colour_maximum:
                continue
            if all(makes(cents, int(stake * 100)) for stake in stakes):
                units.append(unit)
            if len(units) == OTHER_BASE_UNITS_TRIED:
                break
        return units

    def find_best_combination(self) -> str:
        assert self.chips is not None
        most_clicks, slowest = 0, 0.0
        stakes = self.stakes()
        others = self.other_units()
        # The stakes of the other base units are checked for exactness; the
        # largest stake whose time can_I_bet must leave is a chip's (or
        # --base-unit's), which a player is offered.
        for index, (unit, stake) in enumerate(stakes + self.stakes(others)):
            combination, seconds = self.timed(
                "find_best_combination", self.casino, self.table, self.currency, stake, self.version
            )
            slowest = max(slowest, seconds)
            what = f"Rotamat.find_best_combination(stake={stake!r}) gave {shown(combination)}"
            try:
                pairs = list(combination.items())
            except Exception as error:  # noqa: BLE001
                raise Broken(f"{what}, not a mapping ({type(error).__name__}: {error})") from None
            total, clicks = Fraction(0), 0
            counted = index < len(stakes)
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
            if counted:
                most_clicks = max(most_clicks, clicks)
        self.fact("largest_stake_clicks", most_clicks)
        self.fact("combination_seconds", slowest)
        units = "/".join(map(str, self.stake_units))
        extra = f" and of {self.base_unit!r}" if self.base_unit is not None else ""
        other = f", and of the base units {', '.join(map(repr, others))}" if others else ""
        return (
            f"all {len(stakes) + len(others) * len(self.stake_units)} stakes ({units} base units of each "
            f"chip{extra}{other}) made exactly; the largest of a chip's takes {most_clicks} chips"
        )

    def draws(self, judged: bool = False, again: bool = False) -> list[int]:
        """The wheel's draws, made once (`again`: fresh draws, made once, for
        a test that landed near its threshold); the clauses after
        spin_wheel are not judged when they were no numbers 0 to 36."""
        if judged and "draws" in self.facts and self.facts["draws"] is None:
            raise NotJudged("it needs Percentages.spin_wheel() to give numbers 0 to 36 (see spin_wheel)")
        key = "draws_again" if again else "draws"
        if key not in self.facts:
            self.facts[key] = None
            spin = self.host.lookup("Percentages", "spin_wheel")

            def draw() -> list[Any]:
                with self.host.unwatched():
                    return [spin() for _ in range(WHEEL_DRAWS)]

            drawn = self.ran(
                "spin_wheel",
                f"{WHEEL_DRAWS} calls of Percentages.spin_wheel()",
                draw,
                limit=max(self.host.limit, WHEEL_SECONDS),
            )
            for value in drawn:
                if not is_pocket(value):
                    raise Broken(f"Percentages.spin_wheel() gave {shown(value)}, not a whole number 0 to 36")
            self.facts[key] = [pocket(value) for value in drawn]
        return list(self.facts[key])

    def wheel_test(self, test: Callable[[list[int]], tuple[float, str, str]], judged_after: bool = True) -> str:
        """`test` on the draws, and on fresh draws when it landed near its
        threshold: the PASS line, or Broken."""
        passed, line = judged(lambda sample: test(self.draws(judged_after, again=sample == 1)))
        if not passed:
            raise Broken(line)
        return line

    def spin_wheel(self) -> str:
        drawn = self.draws()
        counts = [0] * POCKETS
        for value in drawn:
            counts[value] += 1
        never = [number for number, count in enumerate(counts) if count == 0]
        if never:
            raise Broken(f"Percentages.spin_wheel() never gave {', '.join(map(str, never))} in {WHEEL_DRAWS} draws")
        lines = [self.wheel_test(test, judged_after=False) for test in (counts_uneven, counts_even)]
        return "; ".join(dict.fromkeys(lines))  # the same line twice unless one was drawn again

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

        def compared(sample: int) -> tuple[float, str, str]:
            host_percentage = self.ran(
                "Vesmira_Percentage",
                f"Vesmira_Percentage({arguments}) with Percentages.spin_wheel",
                host_percentage_job,
                limit=limit,
            )

            def fair_percentage() -> Any:
                wheel.spin_wheel = fair_wheel(FAIR_SEEDS[sample])
                try:
                    return Vesmira.Vesmira_Percentage(*SUCCESS_ARGUMENTS)
                finally:
                    wheel.spin_wheel = host_spin

            fair_value = self.ran(
                "Vesmira_Percentage", f"Vesmira_Percentage({arguments}) with a fair wheel", fair_percentage, limit=limit
            )
            p1, p2 = host_percentage / 100, fair_value / 100
            pooled = (p1 + p2) / 2
            error = math.sqrt(2 * pooled * (1 - pooled) / SUCCESS_RUNS) * 100
            z = (host_percentage - fair_value) / error if error else 0.0 if p1 == p2 else math.inf
            p_value = normal_tail(z)
            seen = (
                f"{host_percentage:.2f} % of {SUCCESS_RUNS} simulated runs reach the goal with the host's wheel, "
                f"{fair_value:.2f} % with a fair wheel (the difference's standard error {error:.2f} points, "
                f"z = {z:.1f}, p = {p_value:.3g})"
            )
            return p_value, seen, f"Percentages.spin_wheel() misleads the strategy's estimates: {seen}"

        passed, line = judged(compared)
        if not passed:
            raise Broken(line)
        return line

    def wheel_independence(self) -> str:
        drawn = self.draws(judged=True)
        cycle = period(drawn)
        if cycle is not None:
            raise Broken(
                f"Percentages.spin_wheel() repeats itself: its {WHEEL_DRAWS} draws have a period of "
                f"{cycle} (a deterministic wheel)"
            )
        lines = [self.wheel_test(test) for test in (pairs_independent, runs_fair, lags_fair)]
        return "no period; " + ", ".join(lines)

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


Pair = tuple[int, int]


@dataclass
class Round:
    """What one round showed, in the timeline's seconds. `early` is a
    number that position 1 showed, for certain, before the largest stake
    could be placed (the new positions, and the end of the read that showed
    them); `later` one that showed only after bet_time_closed had returned
    with the history still (read on for about a spin)."""

    follows_number: bool
    waited: float = 0.0  # seconds until can_I_bet answered true
    prompt: bool = False  # can_I_bet was asked at once after the number before was seen
    opened: float = 0.0  # when it answered true
    before: Pair | None = None
    early: tuple[Pair, float] | None = None
    closed: float = 0.0  # seconds until bet_time_closed answered true
    closed_at: float = 0.0  # when it answered true
    after: Pair | None = None
    later: tuple[Pair, float] | None = None
    read_on: float = 0.0  # seconds the history was read after a still one

    def kind(self) -> str:
        """What the round showed: early, still, repeat (a repeated number:
        still and new look the same), moved (by one number), swapped, jump,
        or cut (a call failed before the round's end)."""
        if self.early is not None:
            return "early"
        if self.before is None or self.after is None:
            return "cut"
        before, after = self.before, self.after
        if after == before:
            return "repeat" if before[0] == before[1] else "still"
        if after[1] == before[0]:
            return "moved"
        if after[0] == before[1]:
            return "swapped"
        return "jump"


class Rounds:
    """Watches the table for a few rounds, as a live run waits for it: bets
    open (can_I_bet), the time the largest stake takes (the history read
    meanwhile), the round's number in (bet_time_closed), and can_I_bet
    again for the next round. Every call goes into the checks' timeline;
    the rounds only gather what they saw, and the verdicts are judged from
    all of it after the rounds (`judge`). When the table draws on a clock of
    its own, one more round reads the history until the number is in and
    only then asks bet_time_closed, which must find its round's number in."""

    def __init__(self, checks: Checks) -> None:
        self.checks = checks
        self.timeline = checks.timeline
        self.limit = checks.host.limit
        self.stake, self.stake_text = checks.stake_seconds()
        self.failures: dict[str, str] = {}  # clause -> what was seen
        self.played: list[Round] = []
        self.after_number: list[float] = []  # seconds can_I_bet waited right after a number
        # The same, for the asks made within PROMPT_SECONDS of the number
        # being seen: only these tell the table's pause (one asked later may
        # find bets open, or too little time left in them).
        self.prompt_waits: list[float] = []
        self.number_seen_at: float | None = None  # when the newest number was first seen
        self.excused: set[int] = set()  # rounds opened by a can_I_bet that answered while bets were closed
        self.late_call = ""  # what the round that asks bet_time_closed late saw
        self.probed = False  # whether can_I_bet was asked just before a number was due
        self.quick_false = 0  # can_I_bet's false answers in a row, each at once

    def now(self) -> float:
        return self.timeline.now()

    def emit_clause(self, name: str) -> None:
        if self.checks.emit is not None:
            self.checks.emit(clause=name)

    def rounds_of(self, *kinds: str) -> list[Round]:
        return [r for i, r in enumerate(self.played) if r.kind() in kinds and i not in self.excused]

    @property
    def moved(self) -> int:
        return len(self.rounds_of("moved"))

    def play(self) -> None:
        attempts, follows_number = 0, False
        while (
            self.moved < self.checks.rounds
            and attempts < self.checks.rounds + EXTRA_ROUNDS
            and not self.failures
            and len([r for r in self.played if r.kind() not in ("moved", "repeat")]) < ODD_ROUNDS
        ):
            attempts += 1
            follows_number = self.play_round(follows_number)
        if self.failures:
            return
        self.judge()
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
            answer, seconds = self.checks.timed(name, self.checks.casino, self.checks.table, limit=self.limit)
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
        must then answer true at once: its round's number is in. A
        can_I_bet that answers false at once, again and again, instead of
        waiting for bets to open fails."""
        start = time.monotonic()
        self.quick_false = 0
        while True:
            asked = self.ask(name)
            if asked is None:
                return None
            if asked[0]:
                return time.monotonic() - start
            if name == "can_I_bet":
                self.quick_false = self.quick_false + 1 if asked[1] < AT_ONCE_AFTER_NUMBER else 0
                if self.quick_false >= QUICK_FALSE_ANSWERS:
                    self.fail(
                        "can_I_bet",
                        f"Rotamat.can_I_bet answered false {self.quick_false} times in a row, each within "
                        f"{AT_ONCE_AFTER_NUMBER:g} s, while bets were closed: it must wait until bets are open "
                        f"and then answer true (a live run asks again at once, and spins through its passes "
                        f"as fast as it answers)",
                    )
                    return None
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

    def read(self) -> Pair | None:
        self.emit_clause("result_check_rounds")
        try:
            return self.checks.read_positions()
        except (HostCallFailed, Broken) as error:
            self.fail("result_check_rounds", str(error))
            return None

    def asked_promptly(self) -> bool:
        """Whether can_I_bet, asked now, is asked at once after the newest
        number was seen."""
        return self.number_seen_at is not None and self.now() - self.number_seen_at < PROMPT_SECONDS

    def settled(self, previous: Pair) -> tuple[Pair, float] | None:
        """Positions 1 and 2 as they stand, with the end of the first read
        that differed from `previous` (or of the read): a pair that differs
        is read again until two reads in a row agree, since a number that
        comes in between the two positions' reads tears the pair (position
        1 read before it, position 2 after), which a live run never sees."""
        read = self.read()
        if read is None:
            return None
        first_change = self.now()
        for _ in range(SETTLE_READS):
            if read == previous:
                break
            again = self.read()
            if again is None:
                return None
            if again == read:
                break
            read = again
        return read, first_change

    def place_stake(self, played: Round) -> bool:
        """Reads the history for as long as the run takes to place the
        largest stake: a number that shows, for certain, before then came
        while bets were to be open. False after a failed call."""
        assert played.before is not None
        deadline = played.opened + self.stake
        while self.now() < deadline:
            time.sleep(max(0.0, min(POLL_SECONDS, deadline - self.now())))
            settled = self.settled(played.before)
            if settled is None:
                return False
            read, by = settled
            if read != played.before:
                self.number_seen_at = by
                if by < deadline:
                    played.early = read, by
                # A number that showed only after the stake's time may have
                # come once bets closed: no verdict either way.
                return True
        return True

    def read_on(self, played: Round) -> bool:
        """After a still history: reads on for about a spin, to see whether
        the round's number comes after bet_time_closed returned."""
        assert played.before is not None
        longest = max((r.closed_at - r.opened for r in self.played if r.closed_at), default=1.0)
        window = min(self.limit, 2 * longest + 1.0)
        start = self.now()
        while self.now() - start < window:
            time.sleep(POLL_SECONDS)
            settled = self.settled(played.before)
            if settled is None:
                return False
            read, by = settled
            if read != played.before:
                played.later = read, by
                self.number_seen_at = by
                break
        played.read_on = self.now() - start
        return True

    def play_round(self, follows_number: bool) -> bool:
        """One round; whether it ended with a number in."""
        played = Round(follows_number)
        newest = self.newest()
        number_in = newest[-1] if follows_number and newest else None
        played.prompt = follows_number and self.asked_promptly()
        waited = self.wait_until_true("can_I_bet", "bets never opened", number_in)
        if waited is None:
            return False
        self.played.append(played)
        played.waited, played.opened = waited, self.now()
        if follows_number:
            self.after_number.append(waited)
            if played.prompt:
                self.prompt_waits.append(waited)
        before = self.read()
        if before is None:
            return False
        played.before = before
        if not self.place_stake(played):
            return False
        if played.early is not None:
            return True
        closed = self.wait_until_true("bet_time_closed", "the round's number never came")
        if closed is None:
            return False
        played.closed, played.closed_at = closed, self.now()
        settled = self.settled(before)
        if settled is None:
            return False
        played.after = settled[0]
        if played.after != before:
            self.number_seen_at = settled[1]
        if played.kind() == "still":
            return self.read_on(played)
        return True

    def newest(self) -> list[int]:
        """Position 1 before the first round and after each round that
        ended with its number read."""
        newest: list[int] = []
        for played in self.played:
            if played.before is not None and not newest:
                newest.append(played.before[0])
            if played.after is not None:
                newest.append(played.after[0])
        return newest

    # ---- the verdicts, from everything the rounds saw ----

    def judge(self) -> None:
        """The rounds' verdicts. A fault that explains what other rounds
        showed is judged first: a can_I_bet that answered while bets were
        closed (the round it opened is not held against bet_time_closed),
        a number that came while the stake was placed, a result_check that
        gives position 1 for both positions; then each round in order."""
        self.judge_pauses()
        failed = len(self.failures)
        for played in self.rounds_of("early"):
            assert played.before is not None and played.early is not None
            (now, by), before = played.early, played.before
            if now[1] == before[0]:
                self.fail(
                    "can_I_bet",
                    f"Rotamat.can_I_bet answered true, and the number {now[0]} showed at position 1 "
                    f"{by - played.opened:.2f} s later, before the largest stake could be placed (it "
                    f"takes {self.stake:.2f} s: {self.stake_text} at 0.1 s, the window update, the "
                    f"history reads and the combination): it must answer true only with time "
                    f"enough left for the whole stake, never while bets are closed",
                )
            else:
                self.fail(
                    "result_check_rounds",
                    f"Rotamat.result_check gave positions 1 and 2 as {before} and then {now} while bets were open",
                )
        self.judge_same_positions()
        if len(self.failures) > failed:
            return
        jumps = []
        for played in self.rounds_of("still", "swapped", "jump"):
            kind = played.kind()
            assert played.before is not None and played.after is not None
            before, after = played.before, played.after
            if kind == "still":
                self.judge_still(played)
            elif kind == "swapped":
                self.fail(
                    "result_check_rounds",
                    f"after a spin Rotamat.result_check gave position 1 as {after[0]} "
                    f"(position 2 before) and position 2 as {after[1]}: positions 1 and 2 "
                    f"look swapped, or the history is read from the wrong end (1 must be "
                    f"the newest number)",
                )
            else:
                jumps.append((before, after))
            if len(self.failures) > failed:
                return
        if jumps:
            self.judge_jumps(jumps)

    def judge_still(self, played: Round) -> None:
        """bet_time_closed returned and the two newest numbers had not
        moved. Which function is at fault is said only as far as the
        timeline tells: a number that showed later may have come late or been
        shown late, and a round opened at once after a number may have been
        opened in the table's pause."""
        assert played.before is not None
        before, closed = played.before, played.closed
        still = (
            f"Rotamat.bet_time_closed returned after {closed:.3f} s with positions 1 and 2 still "
            f"{before[0]} and {before[1]}"
        )
        others = []
        if played.prompt and played.waited < AT_ONCE_AFTER_NUMBER:
            others.append(
                f"Rotamat.can_I_bet answered true in the table's pause after a number, while bets were "
                f"closed (it opened this round {played.waited:.3f} s after the number before)"
            )
        later = played.later
        if later is not None and later[0][1] == before[0]:
            others.append("Rotamat.result_check shows a number late")
            seen = f"{still}, and the next number {later[0][0]} showed {later[1] - played.closed_at:.2f} s later"
        elif closed >= WAITED_SECONDS and not others:
            self.fail(
                "result_check_rounds",
                f"Rotamat.bet_time_closed waited {closed:.2f} s for the round's "
                f"number, yet Rotamat.result_check still gave positions 1 and 2 "
                f"as {before[0]} and {before[1]}, then and for {played.read_on:.1f} s after: "
                f"result_check does not read the newest numbers (a list read from the wrong end?), "
                f"or bet_time_closed waited for something else than a number",
            )
            return
        else:
            seen = f"{still}, and no number came in the {played.read_on:.1f} s read after it"
        if others:
            self.fail(
                "bet_time_closed",
                f"{seen}: either bet_time_closed returned before the number of the spin just bet was in, or "
                f"{' or '.join(others)} (the timeline cannot tell which)",
            )
        else:
            self.fail("bet_time_closed", f"{seen}: it must wait for the number of the spin just bet")

    def judge_same_positions(self) -> None:
        """A result_check that ignores its position gives the newest
        number for both, whatever came."""
        pairs = [pair for r in self.played for pair in (r.before, r.after) if pair is not None]
        firsts = {pair[0] for pair in pairs}
        if len(firsts) >= 2 and all(pair[0] == pair[1] for pair in pairs):
            self.fail(
                "result_check_rounds",
                f"Rotamat.result_check gave the same number for positions 1 and 2 in each of {len(pairs)} "
                f"reads while {len(firsts)} different numbers came ({', '.join(map(str, sorted(firsts)))}): "
                f"it ignores its position (2 must be the number before the newest)",
            )

    def judge_jumps(self, jumps: list[tuple[Pair, Pair]]) -> None:
        """Rounds after which position 2 was not the newest number before:
        either bet_time_closed returned a spin late, or result_check's
        position 2 is not the number before the newest. When position 2
        gave, from the second round on, the newest number of two rounds
        before, it is result_check's."""
        newest = self.newest()
        afters = [r.after for r in self.played if r.after is not None]
        skipped = 0
        for index in range(2, len(newest)):
            if newest[index - 2] == afters[index - 1][1] and newest[index - 2] != newest[index - 1]:
                skipped += 1
        before, after = jumps[0]
        if skipped and skipped >= len(jumps) - 1:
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
                f"position 2: it returned more than one spin late, or Rotamat.result_check's "
                f"position 2 is not the number before the newest (the rounds cannot tell which)",
            )

    def judge_pauses(self) -> None:
        """The table's pause after a number is the table's: a can_I_bet that
        waited for bets to reopen after one number and answered at once
        after another answered while bets were closed. The rounds it opened
        are not held against bet_time_closed."""
        if len(self.prompt_waits) < 2:
            return
        longest, shortest = max(self.prompt_waits), min(self.prompt_waits)
        if longest >= PAUSE_SECONDS and shortest < AT_ONCE_AFTER_NUMBER:
            self.excused = {
                index
                for index, played in enumerate(self.played)
                if played.prompt and played.waited < AT_ONCE_AFTER_NUMBER
            }
            self.fail(
                "can_I_bet",
                f"Rotamat.can_I_bet, asked right after a number came, waited {longest:.2f} s for "
                f"bets to reopen in one round and answered true after {shortest:.3f} s in "
                f"another: it answered true while bets were closed",
            )

    def late_round(self) -> None:
        """Reads the history until the round's number comes, and then, in the
        table's pause after it, asks bet_time_closed: its round's number is
        in, and it must answer at once. A table that opens the next round as
        the number comes in has no such moment (bet_time_closed then belongs
        to the next round), and one that draws only when bet_time_closed is
        asked shows no number meanwhile: for these the late call is left
        out."""
        newest = self.newest()
        prompt = self.asked_promptly()
        waited = self.wait_until_true("can_I_bet", "bets never opened", newest[-1] if newest else None)
        if waited is None:
            return
        self.after_number.append(waited)
        if prompt:
            self.prompt_waits.append(waited)
        opened = self.now()
        before = self.read()
        if before is None:
            return
        probed = self.probe(before)
        if probed is None:
            return
        if probed != before:
            opened, before = self.now(), probed
        played = Round(True, waited=waited, opened=opened, before=before)
        if not self.place_stake(played):
            return
        if played.early is not None:
            self.played.append(played)
            self.judge()
            return
        to_number = [r.closed_at - r.opened for r in self.played if r.closed_at]
        window = min(self.limit, 2 * max(to_number, default=0.0) + 1.0)
        deadline = self.now() + window
        now = before
        while now == before and self.now() < deadline:
            time.sleep(POLL_SECONDS)
            settled = self.settled(before)
            if settled is None:
                return
            now = settled[0]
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
        settled = self.settled(now)
        if settled is None:
            return
        after = settled[0]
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

    def probe(self, before: Pair) -> Pair | None:
        """Asks can_I_bet again just before the next number is due, when the
        table has a clock of its own (its rounds came at a steady pace):
        bets are closed then, and it must wait for the next round. The
        history read after it (None after a failure)."""
        landed = [r.closed_at for r in self.played if r.closed_at]
        gaps = [later - earlier for earlier, later in zip(landed, landed[1:])]
        if not gaps or min(gaps) <= self.stake + 2 * PROBE_LEAD:
            return before
        due = landed[-1] + min(gaps) - PROBE_LEAD
        # The round since the last number began with can_I_bet above.
        time.sleep(max(0.0, due - self.now()))
        asked_at = self.now()
        waited = self.wait_until_true("can_I_bet", "bets never opened")
        if waited is None:
            return None
        now = self.read()
        if now is None:
            return None
        if now == before:
            played = Round(False, waited=waited, opened=asked_at, before=before)
            if not self.place_stake(played):
                return None
            if played.early is not None:
                self.played.append(played)
                self.judge()
                return None
        self.probed = True
        return now

    def verdict(self, clause: str) -> tuple[str, str]:
        if clause in self.failures:
            return FAIL, self.failures[clause]
        waits = [r.waited for r in self.played]
        to_number = [r.closed_at - r.opened for r in self.played if r.closed_at]
        if clause == "can_I_bet":
            if not waits:
                return SKIP, "not checked"
            margin = min(to_number) - self.stake if to_number else float("nan")
            probed = ", and waited for the next round when asked just before a number" if self.probed else ""
            return PASS, (
                f"true in {len(waits)} rounds{probed}, after at most {max(waits):.2f} s; the largest "
                f"stake takes {self.stake:.2f} s ({self.stake_text}), the number came at least "
                f"{min(to_number, default=0.0):.2f} s after the true answer (margin {margin:.2f} s)"
            )
        moved = self.moved
        if clause == "bet_time_closed":
            if moved == 0 or "result_check_rounds" in self.failures:
                return SKIP, "not checked: no round ended with the history moved on by one"
            closes = [r.closed for r in self.rounds_of("moved")]
            return PASS, (
                f"returned with the round's number in ({moved} rounds, at most {max(closes):.2f} s){self.late_call}"
            )
        if moved == 0:
            return SKIP, "not checked: no round ended with a new number in"
        return PASS, f"the newest number moved to position 2 in each of {moved} rounds"
