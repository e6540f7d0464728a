"""The host contract checker (`vesmira_hostcheck`): the simulated host
passes it, each deliberately broken host fails exactly the clause it
breaks, and bad usage, a host that cannot be imported or that hangs each
end with one line and a status, without a traceback and without writing
into the host's folder."""

import importlib.resources
import importlib.util
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import Vesmira
import vesmira_hostcheck
from vesmira_hostcheck import _wheel

from testkit.helpers import HOST_DIR, ROOT
from platform_facts import signals_from_another_process
from tools import hosts
from test_docs import named_block

pytestmark = pytest.mark.shipped_python
# A check's verdicts rest on time limits and its supervisor on timing: every
# test that runs one runs alone.
runs_a_check = pytest.mark.alone

CASINO, TABLE, CURRENCY = "Check Casino", "Table 1", "EUR"

# A small, correct host: a table whose betting closes with bet_time_closed,
# which then waits for the spin's number (here: draws it) and, called again
# before bets reopen, finds it already in. The functions that would click,
# store or send anything log their name to $HOSTCHECK_FORBIDDEN_LOG.
GOOD_HOST = {
    "Rotamat.py": """
        import os
        import random

        _rng = random.Random(11)
        history = [_rng.randrange(37) for _ in range(5)]
        betting_open = True
        CHIPS = [0.1, 0.5, 1, 5]

        def result_check(casino, table, position):
            return history[position - 1]

        def can_I_bet(casino, table):
            global betting_open
            betting_open = True
            return True

        def bet_time_closed(casino, table):
            global betting_open
            if betting_open:
                history.insert(0, _rng.randrange(37))
                betting_open = False
            return True

        def get_base_units(casino, table, currency):
            return list(CHIPS)

        def find_best_combination(casino, table, currency, stake, version):
            remaining, combination = round(stake * 100), {}
            for chip in sorted(CHIPS, reverse=True):
                count, remaining = divmod(remaining, round(chip * 100))
                if count:
                    combination[chip] = count
            return combination

        def max_bets(casino, table):
            return [10, 20, 30, 40, 60, 250, 500]

        def is_light(casino, table):
            return False

        def format_time(seconds):
            return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"

        def _logged(name):
            def forbidden(*args, **kwargs):
                with open(os.environ["HOSTCHECK_FORBIDDEN_LOG"], "a") as log:
                    log.write(name + "\\n")
            return forbidden

        for _name in ("click_at_base_unit", "click_on_red", "click_on_black", "click_at_undo", "click_at", "mute",
                      "speak_message", "save_balance", "save_data", "send_email"):
            globals()[_name] = _logged(_name)
    """,
    "Percentages.py": """
        import random

        from vesmira_hostcheck._checks import fair_wheel

        _wheel = random.Random(3)
        # A fair wheel written in C: the strategy's own estimate with it
        # (millions of spins) takes a fraction of a second.
        spin_wheel = fair_wheel(3)
    """,
    "Live_Graph.py": """
        drawn = []  # (spins, balances, stake) of every update_graph

        class LiveGraph:
            def __init__(self, title, strategy_name, icon_path, initial_balance):
                pass

            def update_graph(self, strategy_name, spins, balances, bet_amount):
                drawn.append((list(spins), list(balances), bet_amount))

            def keep_alive(self):
                pass

            def run(self):
                raise AssertionError("the checker must not run the window")
    """,
}

# Each case: one module's source with something appended that breaks one
# rule, the clause (or clauses) that must fail (the others pass or are
# skipped), and, for some, options of check_host.
BROKEN_HOSTS = {
    "bet_time_closed answers at once": (
        "Rotamat.py",
        """
        def bet_time_closed(casino, table):
            return True
    """,
        "bet_time_closed",
    ),
    "bet_time_closed returns a spin late": (
        "Rotamat.py",
        """
        def bet_time_closed(casino, table):
            global betting_open
            if betting_open:
                history[:0] = [_rng.randrange(37), _rng.randrange(37)]
                betting_open = False
            return True
    """,
        "bet_time_closed",
    ),
    # A table that pauses after the number, and a can_I_bet that answers
    # false then: the run asks bet_time_closed again, whose number is in.
    "bet_time_closed called again waits for another number": (
        "Rotamat.py",
        """
        import time

        _asked = {"since_number": 0}

        def can_I_bet(casino, table):
            _asked["since_number"] += 1
            return _asked["since_number"] > 1

        def bet_time_closed(casino, table):
            time.sleep(1.1)
            history.insert(0, _rng.randrange(37))
            _asked["since_number"] = 0
            return True
    """,
        "bet_time_closed",
    ),
    "positions 1 and 2 swapped": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            return history[2 - position]
    """,
        "result_check_rounds",
    ),
    "can_I_bet hangs": (
        "Rotamat.py",
        """
        import time

        def can_I_bet(casino, table):
            time.sleep(3600)
    """,
        "can_I_bet",
    ),
    "can_I_bet never true": (
        "Rotamat.py",
        """
        def can_I_bet(casino, table):
            return False
    """,
        "can_I_bet",
    ),
    "can_I_bet answers something without a truth value": (
        "Rotamat.py",
        """
        class _NoTruth:
            def __bool__(self):
                raise TypeError("no truth value")

        def can_I_bet(casino, table):
            return _NoTruth()
    """,
        "can_I_bet",
    ),
    "combination keyed by something that cannot be compared": (
        "Rotamat.py",
        """
        class _Incomparable:
            __hash__ = object.__hash__

            def __eq__(self, other):
                raise TypeError("cannot compare")

        def find_best_combination(casino, table, currency, stake, version):
            return {_Incomparable(): 1}
    """,
        "find_best_combination",
    ),
    "result_check gives text": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            return str(history[position - 1])
    """,
        "result_check",
    ),
    "result_check raises": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            raise ConnectionError("the table stopped answering")
    """,
        "result_check",
    ),
    "combination misses the stake": (
        "Rotamat.py",
        """
        def find_best_combination(casino, table, currency, stake, version):
            remaining, combination = round(stake * 100), {}
            for chip in sorted(CHIPS, reverse=True)[:-1]:
                count, remaining = divmod(remaining, round(chip * 100))
                if count:
                    combination[chip] = count
            return combination
    """,
        "find_best_combination",
    ),
    "combination names a chip the table lacks": (
        "Rotamat.py",
        """
        def find_best_combination(casino, table, currency, stake, version):
            return {stake: 1}
    """,
        "find_best_combination",
    ),
    "combination counts clicks as fractions": (
        "Rotamat.py",
        """
        def find_best_combination(casino, table, currency, stake, version):
            return {CHIPS[0]: stake / CHIPS[0]}
    """,
        "find_best_combination",
    ),
    "no chips": (
        "Rotamat.py",
        """
        def get_base_units(casino, table, currency):
            return []
    """,
        "get_base_units",
    ),
    "six maxima": (
        "Rotamat.py",
        """
        def max_bets(casino, table):
            return [10, 20, 30, 40, 60, 250]
    """,
        "max_bets",
    ),
    "format_time gives a number": (
        "Rotamat.py",
        """
        def format_time(seconds):
            return seconds
    """,
        "format_time",
    ),
    "is_light slow": (
        "Rotamat.py",
        """
        import time

        def is_light(casino, table):
            time.sleep(1.5)
            return False
    """,
        "is_light",
    ),
    "mute missing": (
        "Rotamat.py",
        """
        del mute
    """,
        "functions",
    ),
    "get_base_units missing": (
        "Rotamat.py",
        """
        del get_base_units
    """,
        "functions",
    ),
    "send_email without the from_addr keyword": (
        "Rotamat.py",
        """
        def send_email(*report):
            pass
    """,
        "functions",
    ),
    "wheel without zero": (
        "Percentages.py",
        """
        def spin_wheel():
            return _wheel.randrange(1, 37)
    """,
        ("spin_wheel", "wheel_success"),
    ),
    "wheel that favours zero": (
        "Percentages.py",
        """
        def spin_wheel():
            return 0 if _wheel.random() < 0.06 else _wheel.randrange(37)
    """,
        ("spin_wheel", "wheel_success"),
    ),
    "LiveGraph without keep_alive": (
        "Live_Graph.py",
        """
        del LiveGraph.keep_alive
    """,
        "live_graph",
    ),
    "update_graph changes the run's lists": (
        "Live_Graph.py",
        """
        def _scaled(self, strategy_name, spins, balances, bet_amount):
            balances[:] = [balance * 100 for balance in balances]
        LiveGraph.update_graph = _scaled
    """,
        "live_graph",
    ),
    "result_check slow": (
        "Rotamat.py",
        """
        import time
        _read = result_check

        def result_check(casino, table, position):
            time.sleep(0.6)
            return _read(casino, table, position)
    """,
        "result_check",
    ),
    "result_check position 2 skips a number": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            return history[0] if position == 1 else history[2]
    """,
        "result_check_rounds",
    ),
    # A history that keeps its last ten numbers, read from the oldest end.
    "result_check reads the history from the wrong end": (
        "Rotamat.py",
        """
        history.extend(_rng.randrange(37) for _ in range(10 - len(history)))

        def bet_time_closed(casino, table):
            global betting_open
            if betting_open:
                history.insert(0, _rng.randrange(37))
                del history[10:]
                betting_open = False
            return True

        def result_check(casino, table, position):
            return history[-position]
    """,
        "result_check_rounds",
    ),
    "result_check gives a fraction": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            return history[position - 1] + 0.5
    """,
        "result_check",
    ),
    "is_light never turns false": (
        "Rotamat.py",
        """
        def is_light(casino, table):
            return True
    """,
        "is_light",
    ),
    "colour maximum not a number": (
        "Rotamat.py",
        """
        def max_bets(casino, table):
            return [10, 20, 30, 40, 60, 250, float("nan")]
    """,
        "max_bets",
    ),
    "combination for the base unit the chips lack": (
        "Rotamat.py",
        """
    """,
        "find_best_combination",
        {"base_unit": 0.25},
    ),
    "click_at_base_unit takes the balance before the chip": (
        "Rotamat.py",
        """
        def click_at_base_unit(casino, table, currency, balance, base_unit, initial_balance, version):
            pass
    """,
        "click_arguments",
    ),
    "click_at_undo takes two arguments": (
        "Rotamat.py",
        """
        def click_at_undo(casino, table):
            pass
    """,
        "functions",
    ),
    "wheel whose low and high numbers alternate": (
        "Percentages.py",
        """
        import itertools

        _halves = itertools.cycle([range(1, 19), range(19, 37)])

        _spins = itertools.count()

        def spin_wheel():
            if next(_spins) % 37 == 36:
                return 0
            return next(_halves)[_wheel.randrange(18)]
    """,
        ("wheel_success", "wheel_independence"),
    ),
    "wheel cycling through the numbers": (
        "Percentages.py",
        """
        import itertools

        spin_wheel = itertools.cycle(_wheel.sample(range(37), 37)).__next__
    """,
        ("spin_wheel", "wheel_success", "wheel_independence"),
    ),
    "wheel dealt from a shuffled deck": (
        "Percentages.py",
        """
        _deck = []

        def spin_wheel():
            if not _deck:
                _deck.extend(_wheel.sample(range(37), 37))
            return _deck.pop()
    """,
        ("spin_wheel", "wheel_success", "wheel_independence"),
    ),
}


# The good host's table on a clock of its own, as at a casino: a dealer
# thread opens bets for BET seconds, spins for SPIN, shows the number for
# PAUSE. can_I_bet waits for bets open with TIME_LEFT to go; bet_time_closed
# waits for the number of the round that can_I_bet opened.
CLOCK_TABLE = """
    import threading
    import time

    BET, SPIN, PAUSE, TIME_LEFT = 1.0, 0.2, 0.3, 0.5


    class _Dealer:
        def __init__(self):
            self.phase, self.round, self.landed = "betting", 1, 0
            self.closes_at = time.monotonic() + BET
            threading.Thread(target=self.deal, daemon=True).start()

        def deal(self):
            while True:
                time.sleep(max(0.0, self.closes_at - time.monotonic()))
                self.phase = "closed"
                time.sleep(SPIN)
                history.insert(0, _rng.randrange(37))
                self.landed, self.phase = self.round, "pause"
                time.sleep(PAUSE)
                self.closes_at = time.monotonic() + BET
                self.round, self.phase = self.round + 1, "betting"


    _dealer = []
    _bet_round = [0]


    def _table():
        if not _dealer:
            _dealer.append(_Dealer())
        return _dealer[0]


    def _wait(condition):
        deadline = time.monotonic() + 10
        while not condition():
            if time.monotonic() > deadline:
                raise TimeoutError("the table stopped answering")
            time.sleep(0.005)


    def can_I_bet(casino, table):
        dealer = _table()
        _wait(lambda: dealer.phase == "betting" and dealer.closes_at - time.monotonic() >= TIME_LEFT)
        _bet_round[0] = dealer.round
        return True


    def bet_time_closed(casino, table):
        dealer = _table()
        _wait(lambda: dealer.landed >= _bet_round[0])
        return True
"""

# Hosts at a table on a clock: the clauses that must fail, none for a host
# that keeps the contract.
CLOCK_HOSTS = {
    "a pause after the number": ("", ()),
    "no pause after the number": ("PAUSE = 0\n", ()),
    # As the reference host's: a bet_time_closed asked once the next round
    # is open waits for that round's number.
    "no pause, and bet_time_closed waits for the round open when asked": (
        """
        PAUSE = 0

        def bet_time_closed(casino, table):
            dealer = _table()
            if dealer.phase == "pause":
                return True
            played = dealer.round
            _wait(lambda: dealer.landed >= played)
            return True
    """,
        (),
    ),
    "can_I_bet true while bets are closed": (
        """
        def can_I_bet(casino, table):
            dealer = _table()
            _bet_round[0] = dealer.round + (dealer.phase == "pause")
            return True
    """,
        ("can_I_bet",),
    ),
    "can_I_bet true during the pause every second time": (
        """
        PAUSE = 0.6
        _honest, _asked = can_I_bet, [0]

        def can_I_bet(casino, table):
            _asked[0] += 1
            if _asked[0] % 2:
                return _honest(casino, table)
            dealer = _table()
            _bet_round[0] = dealer.round + (dealer.phase == "pause")
            return True
    """,
        ("can_I_bet",),
    ),
    "bet_time_closed waits for the next number": (
        """
        def bet_time_closed(casino, table):
            dealer = _table()
            seen = dealer.landed
            _wait(lambda: dealer.landed > seen)
            return True
    """,
        ("bet_time_closed",),
    ),
    "result_check position 2 skips a number": (
        """
        def result_check(casino, table, position):
            return history[0] if position == 1 else history[2]
    """,
        ("result_check_rounds",),
    ),
}


def write_host(folder, replaced=None):
    """The good host in `folder`, with `replaced` = (file, code appended)."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, source in GOOD_HOST.items():
        text = textwrap.dedent(source)
        if replaced and replaced[0] == name:
            text += textwrap.dedent(replaced[1])
        (folder / name).write_text(text)
    return folder


@pytest.fixture
def load_host(tmp_path, monkeypatch):
    """Loads a host written by write_host as this process' Rotamat,
    Percentages and Live_Graph, for the checker's in-process use."""
    log = tmp_path / "forbidden.log"
    monkeypatch.setenv("HOSTCHECK_FORBIDDEN_LOG", str(log))

    def load(replaced=None):
        folder = write_host(tmp_path / "host", replaced)
        for name in vesmira_hostcheck.HOST_MODULES:
            spec = importlib.util.spec_from_file_location(name, folder / f"{name}.py")
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            monkeypatch.setitem(sys.modules, name, module)
            # What Vesmira imported when it was imported: its simulations
            # spin this wheel.
            monkeypatch.setattr(Vesmira, name, module)
        return log

    return load


def verdicts(report):
    return {clause.name: clause.verdict for clause in report.clauses}


@runs_a_check
def test_the_good_host_passes_and_nothing_that_clicks_stores_or_plays_is_called(load_host, monkeypatch):
    log = load_host()
    played = []
    monkeypatch.setattr(Vesmira, "Vesmira_Strategy", lambda *args: played.append(args))
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, timeout=5)
    assert report.ok, str(report)
    assert set(verdicts(report).values()) == {"PASS"}, str(report)
    assert not log.exists(), log.read_text()
    assert played == []
    # The window drew the first point a live run draws, then a bet's point,
    # then a long run's lists twice, one point longer the second time (and
    # was never run: its run() raises).
    drawn = sys.modules["Live_Graph"].drawn
    assert drawn[:2] == [([0], [1000], 0), ([0, 0], [1000, 1000], 1)]
    assert [(len(xs), len(balances)) for xs, balances, _ in drawn[2:]] == [(5000, 5000), (5001, 5001)]


@runs_a_check
@pytest.mark.parametrize("case", BROKEN_HOSTS)
def test_a_broken_host_fails_exactly_the_clause_it_breaks(load_host, case):
    module, code, clauses, *options = BROKEN_HOSTS[case]
    clauses = [clauses] if isinstance(clauses, str) else list(clauses)
    log = load_host((module, code))
    start = time.monotonic()
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=2, timeout=1, **(options or [{}])[0])
    assert report.failed() == clauses, str(report)
    assert report.exit_status == 1
    for failing in (c for c in report.clauses if c.name in clauses):
        # One line, naming the host function, with where the rule is explained.
        assert "\n" not in failing.detail and failing.docs.startswith("docs/host-guide/")
        assert any(name in failing.detail for name in ("Rotamat.", "Percentages.", "LiveGraph", "Live_Graph")), (
            failing.detail
        )
    assert not log.exists(), log.read_text()
    # A hang guard, not a speed check: the machine may be busy.
    assert time.monotonic() - start < 300


@runs_a_check
@pytest.mark.parametrize("case", CLOCK_HOSTS)
def test_a_table_on_its_own_clock_gets_the_right_verdict(load_host, case):
    variant, clauses = CLOCK_HOSTS[case]
    load_host(("Rotamat.py", textwrap.dedent(CLOCK_TABLE) + textwrap.dedent(variant)))
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=2, timeout=5)
    assert report.failed() == list(clauses), str(report)
    if not clauses:
        timing = {c.name: c.detail for c in report.clauses}
        # The last round asked can_I_bet just before a number, and
        # bet_time_closed in the pause after one (when there is a pause).
        assert "asked just before a number" in timing["can_I_bet"], timing["can_I_bet"]
        late = "not asked late" if "no pause" in case else "answered at once"
        assert late in timing["bet_time_closed"], timing["bet_time_closed"]


@runs_a_check
def test_check_host_closes_the_window_it_made(load_host):
    load_host(
        (
            "Live_Graph.py",
            """
        import tkinter

        closed = []

        class _Root(tkinter.Tk):
            def destroy(self):
                closed.append(self.title())
                super().destroy()

        class LiveGraph(LiveGraph):
            def __init__(self, title, strategy_name, icon_path, initial_balance):
                self.root = _Root()
                self.root.title(title)

            def keep_alive(self):
                self.root.update()
    """,
        )
    )
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=1, timeout=5)
    assert report.ok, str(report)
    assert sys.modules["Live_Graph"].closed == ["Live Stats"]


@runs_a_check
def test_a_clause_that_cannot_be_judged_is_skipped_not_failed(load_host):
    load_host(BROKEN_HOSTS["no chips"][:2])
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=1, timeout=1)
    assert verdicts(report)["find_best_combination"] == "SKIP"
    load_host(BROKEN_HOSTS["result_check raises"][:2])
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=1, timeout=1)
    assert [verdicts(report)[c] for c in ("can_I_bet", "bet_time_closed", "result_check_rounds")] == ["SKIP"] * 3


@pytest.mark.parametrize(
    "counts",
    [
        pytest.param([100] * 37, id="even"),
        pytest.param([100 + (i % 5) * 7 - 14 for i in range(37)], id="ripple"),
        pytest.param([190] + [97] * 36, id="zero doubled"),
        pytest.param([3] + [50 + i for i in range(36)], id="zero rare"),
    ],
)
def test_the_wheel_p_value_is_the_chi_square_tail(counts):
    scipy_stats = pytest.importorskip("scipy.stats")
    statistic, p_value = _wheel.chi_square_p_value(counts)
    expected = scipy_stats.chisquare(counts)
    assert statistic == pytest.approx(expected.statistic, rel=1e-12)
    assert p_value == pytest.approx(expected.pvalue, rel=1e-9, abs=1e-300)


def test_a_host_that_calls_check_host_passes_mypy_strict(tmp_path):
    """The package ships its py.typed: a typed host's call is checked
    against check_host's own annotations, and a wrong one is caught."""
    pytest.importorskip("mypy")
    assert importlib.resources.files("vesmira_hostcheck").joinpath("py.typed").is_file()
    script = tmp_path / "check_me.py"
    script.write_text(
        textwrap.dedent("""
        import vesmira_hostcheck

        report: vesmira_hostcheck.Report = vesmira_hostcheck.check_host("My Casino", "Table 1", "EUR", rounds=3,
                                                                        timeout=60.0, version="1.0", base_unit=0.5)
        status: int = report.exit_status
        failed: list[str] = report.failed()
    """)
    )
    command = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)]
    finished = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 0, finished.stdout + finished.stderr
    script.write_text(script.read_text().replace("rounds=3", 'rounds="3"'))
    finished = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 1 and "check_host" in finished.stdout, finished.stdout


# ---- the command ----


def run_checker(*arguments, cwd=None, timeout=120, pythonpath=None):
    """`python -m vesmira_hostcheck ...` with only the host folder (and
    `pythonpath`) to import the host from."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environment[hosts.DEFAULT_HOST_VARIABLE] = ""
    # The simulated host's wheel seeded: its draws pass the wheel's tests every time.
    environment["SIMHOST_SEED"] = "2031"
    if pythonpath:
        environment["PYTHONPATH"] = os.pathsep.join(pythonpath)
    return subprocess.run(
        [sys.executable, "-c", WITHOUT_SIMULATED_HOST, *map(str, arguments)],
        cwd=cwd,
        env=environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


# `python -m vesmira_hostcheck`, without the simulated host that the virtual
# environment gives every interpreter (VESMIRA_DEV_HOST empty, above), so
# that a host is found only where a test puts it.
WITHOUT_SIMULATED_HOST = "import runpy; runpy.run_module('vesmira_hostcheck', run_name='__main__', alter_sys=True)"


TABLE_ARGUMENTS = ("--casino", CASINO, "--table", TABLE, "--currency", CURRENCY)


def tree(folder):
    """Every file and folder under `folder`, with its size and the time it
    was last written."""

    def written(path):
        status = os.stat(path)
        return status.st_size, status.st_mtime_ns

    return {
        os.path.relpath(os.path.join(top, name), folder): written(os.path.join(top, name))
        for top, folders, files in os.walk(folder)
        for name in folders + files
    }


@runs_a_check
def test_the_simulated_host_passes_and_nothing_is_written_into_its_folder(tmp_path):
    folder = tmp_path / "simhost"
    shutil.copytree(HOST_DIR, folder, ignore=shutil.ignore_patterns("__pycache__"))
    before = tree(folder)
    finished = run_checker(folder, *TABLE_ARGUMENTS, "--json", cwd=tmp_path)
    assert finished.returncode == 0, finished.stdout + finished.stderr
    report = json.loads(finished.stdout)
    assert report["ok"] and {c["verdict"] for c in report["clauses"]} == {"PASS"}
    assert f"Rotamat from {folder}" in report["clauses"][0]["detail"]
    assert tree(folder) == before


@runs_a_check
def test_a_failing_clause_is_one_line_and_status_1(tmp_path):
    folder = write_host(tmp_path / "host", BROKEN_HOSTS["bet_time_closed answers at once"][:2])
    finished = run_checker(folder, *TABLE_ARGUMENTS, "--rounds", "1", cwd=tmp_path)
    assert finished.returncode == 1, finished.stderr
    failures = [line for line in finished.stdout.splitlines() if line.startswith("FAIL")]
    assert len(failures) == 1 and failures[0].startswith("FAIL bet_time_closed: Rotamat.bet_time_closed "), (
        finished.stdout
    )
    assert failures[0].endswith("[docs/host-guide/timing.md]")


@pytest.mark.parametrize(
    "arguments, named",
    [
        pytest.param(("{host}", "--table", TABLE, "--currency", CURRENCY), "--casino", id="no casino"),
        pytest.param(("{host}", *TABLE_ARGUMENTS, "--rounds", "0"), "--rounds", id="no rounds"),
        pytest.param(("{host}", *TABLE_ARGUMENTS, "--timeout", "nan"), "--timeout", id="timeout not a number"),
        pytest.param(("{host}", *TABLE_ARGUMENTS, "--timeout", "-1"), "--timeout", id="negative timeout"),
        pytest.param(("{host}", *TABLE_ARGUMENTS, "--setup", "open_table"), "MODULE:FUNCTION", id="setup without :"),
        pytest.param(("{host}/missing", *TABLE_ARGUMENTS), "is not a folder", id="missing folder"),
    ],
)
def test_bad_usage_is_one_line_and_status_2(tmp_path, arguments, named):
    write_host(tmp_path / "host")
    finished = run_checker(*(a.format(host=tmp_path / "host") for a in arguments), cwd=tmp_path)
    assert finished.returncode == 2
    assert finished.stdout == "" and len(finished.stderr.splitlines()) == 1 and named in finished.stderr, (
        finished.stderr
    )


@runs_a_check
@pytest.mark.parametrize(
    "files, arguments, seen",
    [
        pytest.param(
            {}, (), "FAIL modules: import Rotamat raised ModuleNotFoundError", id="folder without the modules"
        ),
        pytest.param(
            {"Rotamat.py": "raise RuntimeError('no table configured')"},
            (),
            "FAIL modules: import Rotamat raised RuntimeError: no table configured",
            id="module raises at import",
        ),
        pytest.param(
            {"Rotamat.py": "import time\ntime.sleep(3600)"},
            (),
            "FAIL modules: import Rotamat did not return within 2 s",
            id="module hangs at import",
        ),
        pytest.param(
            {"opening.py": "def open_table():\n    raise OSError('no browser')"},
            ("--setup", "opening:open_table"),
            "FAIL setup: the set-up opening.open_table() raised OSError: no browser",
            id="set-up raises",
        ),
        # The good host with a can_I_bet that never returns: the process still ends.
        pytest.param(
            ("Rotamat.py", "import time\ndef can_I_bet(casino, table):\n    time.sleep(3600)\n"),
            (),
            "FAIL can_I_bet: Rotamat.can_I_bet('Check Casino', 'Table 1') did not return within 2 s",
            id="can_I_bet hangs",
        ),
    ],
)
def test_a_host_that_cannot_be_checked_gives_one_line_and_status_1(tmp_path, monkeypatch, files, arguments, seen):
    folder = tmp_path / "host"
    if isinstance(files, tuple):
        write_host(folder, files)
    else:
        folder.mkdir()
        for name, text in files.items():
            (folder / name).write_text(text)
    monkeypatch.setenv("HOSTCHECK_FORBIDDEN_LOG", str(tmp_path / "forbidden.log"))
    before = tree(folder)
    finished = run_checker(folder, *TABLE_ARGUMENTS, "--timeout", "2", *arguments, cwd=tmp_path)
    assert finished.returncode == 1, finished.stdout + finished.stderr
    assert "Traceback" not in finished.stdout + finished.stderr
    failures = [line for line in finished.stdout.splitlines() if line.startswith("FAIL")]
    assert len(failures) == 1 and failures[0].startswith(seen), finished.stdout
    assert tree(folder) == before


@runs_a_check
def test_a_host_with_its_own_dealer_passes_once_its_set_up_opens_the_table(tmp_path):
    """The newcomer's host: a table on a real clock, opened by a set-up
    function, whose waits (not the checker's) decide when a round ends."""
    folder = tmp_path / "host"
    shutil.copytree(
        os.path.join(ROOT, "tests", "newcomer_host"), folder, ignore=shutil.ignore_patterns("__pycache__", "host.py")
    )
    (folder / "opening.py").write_text("import Rotamat\n\ndef open_table():\n    Rotamat.open_table(1000, 5)\n")
    finished = run_checker(
        folder, *TABLE_ARGUMENTS, "--setup", "opening:open_table", "--rounds", "2", "--timeout", "15", cwd=tmp_path
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    assert finished.stdout.startswith("PASS setup: ")


@runs_a_check
def test_the_host_guides_own_script_passes_with_the_simulated_host(tmp_path):
    """The example of a host checking itself, as the host guide shows it,
    with the simulated host's modules (whose table is always open)."""
    script = tmp_path / "check_me.py"
    script.write_text(named_block("check-own-host"))
    finished = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 0, finished.stdout + finished.stderr
    assert "PASS bet_time_closed" in finished.stdout


def write_files(folder, files):
    """Extra files of a host (a set-up module, an icon), by path in the folder."""
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(textwrap.dedent(text))


# Hosts checked by the command, whose host process it supervises: the
# module appended to, the code, extra files, options, and the clauses that
# must fail (none: the host keeps the contract in an unusual way).
COMMAND_HOSTS = {
    "can_I_bet holds the interpreter's lock": (
        "Rotamat.py",
        """
        import itertools

        def can_I_bet(casino, table):
            return sum(itertools.repeat(0, 10 ** 13))
    """,
        {},
        (),
        ["can_I_bet"],
    ),
    # After the timeout a fresh host process opens the table again, on the
    # thread that calls it: the table is not blamed again.
    "a table tied to its thread, and an is_light that hangs": (
        "Rotamat.py",
        """
        import threading
        import time

        OWNER = []
        _read = result_check

        def result_check(casino, table, position):
            if OWNER != [threading.get_ident()]:
                raise RuntimeError("the table's connection belongs to another thread")
            return _read(casino, table, position)

        def is_light(casino, table):
            time.sleep(3600)
    """,
        {
            "opening.py": """
        import threading

        import Rotamat

        def open_table():
            Rotamat.OWNER.append(threading.get_ident())
    """
        },
        ("--setup", "opening:open_table"),
        ["is_light"],
    ),
    # The host's process ends inside a call: that clause fails, and a fresh
    # process checks the rest.
    "max_bets ends the host's process": (
        "Rotamat.py",
        """
        import os

        def max_bets(casino, table):
            os._exit(5)
    """,
        {},
        (),
        ["max_bets"],
    ),
    "clicks at import": (
        "Rotamat.py",
        """
        def click_at(x, y):
            pass

        click_at(1.0, 2.0)
    """,
        {},
        (),
        ["side_effects"],
    ),
    "saves in its set-up": (
        "Rotamat.py",
        """
        def save_data(record):
            pass
    """,
        {
            "opening.py": """
        import Rotamat

        def open_table():
            Rotamat.save_data(["17/12/2026", "Check Casino"])
    """
        },
        ("--setup", "opening:open_table"),
        ["side_effects"],
    ),
    "pyautogui clicks and smtplib sends at import": (
        "Rotamat.py",
        """
        import smtplib

        import pyautogui

        pyautogui.click(5, 5)
        smtplib.SMTP.sendmail(None, "host@example.org", ["player@example.org"], "started")
    """,
        {},
        (),
        ["side_effects"],
    ),
    "numbers as floats": (
        "Rotamat.py",
        """
        def result_check(casino, table, position):
            return float(history[position - 1])
    """,
        {},
        (),
        [],
    ),
    "unsorted and repeated chips": (
        "Rotamat.py",
        """
        def get_base_units(casino, table, currency):
            return [5, 0.1, 1, 0.5, 0.1]
    """,
        {},
        (),
        [],
    ),
    "an icon path relative to the host folder": (
        "Live_Graph.py",
        """
        def _opens_its_icon(self, title, strategy_name, icon_path, initial_balance):
            open(icon_path, "rb").close()

        LiveGraph.__init__ = _opens_its_icon
    """,
        {"assets/Rotamat_logo.ico": "icon"},
        (),
        [],
    ),
    # 3.13's import statement reads __spec__ as importlib does, and refuses
    # this object too: the checker then fails `modules`, as the import would.
    "Percentages an object that the import statement accepts": (
        "Percentages.py",
        """
        import sys

        class _Wheel:
            spin_wheel = staticmethod(spin_wheel)

            def __getattr__(self, name):
                raise KeyError(name)

        sys.modules[__name__] = _Wheel()
    """,
        {},
        (),
        [] if sys.version_info < (3, 13) else ["modules"],
    ),
    "a helper program that writes to standard output": (
        "Rotamat.py",
        """
        import subprocess
        import sys

        print("the host speaks")
        subprocess.run([sys.executable, "-c", "print('the helper speaks')"], check=True)
    """,
        {},
        (),
        [],
    ),
    "a window drawn from the run's thread on a root of another thread": (
        "Live_Graph.py",
        """
        import threading
        import tkinter

        class LiveGraph(LiveGraph):
            def __init__(self, title, strategy_name, icon_path, initial_balance):
                made = threading.Event()

                def gui():
                    self.root = tkinter.Tk()
                    made.set()
                    self.root.mainloop()
                threading.Thread(target=gui, name="gui", daemon=True).start()
                made.wait()

            def update_graph(self, strategy_name, spins, balances, bet_amount):
                self.root.title(f"balance {balances[-1]}")
    """,
        {},
        (),
        ["live_graph"],
    ),
    "a window whose drawing waits for a GUI loop that nobody runs": (
        "Live_Graph.py",
        """
        import queue
        import tkinter

        class LiveGraph(LiveGraph):
            def __init__(self, title, strategy_name, icon_path, initial_balance):
                self.root = tkinter.Tk()
                self.points = queue.SimpleQueue()

            def update_graph(self, strategy_name, spins, balances, bet_amount):
                self.points.put(balances[-1])
    """,
        {},
        (),
        ["live_graph"],
    ),
    "a window that hands its drawing to the GUI loop its set-up started": (
        "Live_Graph.py",
        """
        import queue

        POINTS = queue.SimpleQueue()

        class LiveGraph(LiveGraph):
            def __init__(self, title, strategy_name, icon_path, initial_balance):
                pass

            def update_graph(self, strategy_name, spins, balances, bet_amount):
                POINTS.put(balances[-1])
    """,
        {
            "gui.py": """
        import queue
        import threading
        import tkinter

        import Live_Graph

        def start():
            made = threading.Event()

            def gui():
                root = tkinter.Tk()

                def draw():
                    while not Live_Graph.POINTS.empty():
                        root.title(f"balance {Live_Graph.POINTS.get()}")
                    root.after(20, draw)
                draw()
                made.set()
                root.mainloop()
            threading.Thread(target=gui, name="gui", daemon=True).start()
            made.wait()
    """
        },
        ("--setup", "gui:start"),
        [],
    ),
}


@runs_a_check
@pytest.mark.parametrize("case", COMMAND_HOSTS)
def test_the_command_gives_each_host_the_right_verdict(tmp_path, monkeypatch, case):
    module, code, files, options, failing = COMMAND_HOSTS[case]
    folder = write_host(tmp_path / "host", (module, code))
    write_files(folder, files)
    monkeypatch.setenv("HOSTCHECK_FORBIDDEN_LOG", str(tmp_path / "forbidden.log"))
    before = tree(folder)
    finished = run_checker(
        folder, *TABLE_ARGUMENTS, "--rounds", "2", "--timeout", "2", "--json", *options, cwd=tmp_path
    )
    # Standard output holds the JSON alone, whatever the host printed.
    report = json.loads(finished.stdout)
    assert [c["name"] for c in report["clauses"] if c["verdict"] == "FAIL"] == failing, finished.stdout
    assert finished.returncode == (1 if failing else 0) and report["ok"] == (not failing)
    assert "Traceback" not in finished.stderr
    assert tree(folder) == before
    assert not (tmp_path / "forbidden.log").exists()
    if "side_effects" in failing:
        detail = next(c["detail"] for c in report["clauses"] if c["name"] == "side_effects")
        assert "during import Rotamat" in detail or "during the set-up opening.open_table()" in detail, detail
    if "helper" in case:
        assert "the helper speaks" in finished.stderr and "the host speaks" in finished.stderr


@runs_a_check
@pytest.mark.skipif(sys.platform == "win32", reason="a folder name that is no valid UTF-8 is a POSIX case")
def test_the_report_is_written_whatever_the_folder_name_and_the_output_encoding(tmp_path):
    folder = write_host(tmp_path / os.fsdecode(b"host-\xff"))
    environment = dict(os.environ, PYTHONIOENCODING="utf-8:strict", HOSTCHECK_FORBIDDEN_LOG=str(tmp_path / "log"))
    environment.pop("PYTHONPATH", None)
    finished = subprocess.run(
        [sys.executable, "-c", WITHOUT_SIMULATED_HOST, folder, *TABLE_ARGUMENTS, "--rounds", "1"],
        cwd=tmp_path,
        env=environment,
        capture_output=True,
        timeout=120,
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    text = finished.stdout.decode("utf-8")
    assert "PASS modules: Rotamat from " in text and "host-\\udcff" in text, text


@runs_a_check
@signals_from_another_process
@pytest.mark.parametrize("signal_name", ["SIGINT", "SIGTERM"])
def test_a_signal_ends_the_check_with_the_clauses_decided_so_far(tmp_path, signal_name):
    """Ctrl-C (SIGINT) or SIGTERM while a host call waits: valid JSON with
    what was decided, status 1, and the host process gone."""
    marker = tmp_path / "waiting"
    folder = write_host(
        tmp_path / "host",
        (
            "Rotamat.py",
            f"""
        import os
        import time

        def can_I_bet(casino, table):
            open({str(marker)!r}, "w").write(str(os.getpid()))
            time.sleep(3600)
    """,
        ),
    )
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    checker = subprocess.Popen(
        [sys.executable, "-c", WITHOUT_SIMULATED_HOST, folder, *TABLE_ARGUMENTS, "--timeout", "300", "--json"],
        cwd=tmp_path,
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        deadline = time.monotonic() + 120
        while not marker.exists() and time.monotonic() < deadline and checker.poll() is None:
            time.sleep(0.1)
        assert marker.exists(), checker.communicate()
        host_process = int(marker.read_text())
        checker.send_signal(getattr(signal, signal_name))
        out, err = checker.communicate(timeout=30)
    finally:
        if checker.poll() is None:
            checker.kill()
    assert checker.returncode == 1, out + err
    report = json.loads(out)
    assert report["interrupted"].startswith(signal_name if signal_name == "SIGTERM" else "Ctrl-C")
    verdicts = {c["name"]: c["verdict"] for c in report["clauses"]}
    assert verdicts["result_check"] == "PASS" and "can_I_bet" not in verdicts and not report["ok"]
    time.sleep(0.5)
    with pytest.raises(ProcessLookupError):
        os.kill(host_process, 0)


@runs_a_check
@pytest.mark.web
def test_the_web_host_passes_once_its_set_up_opens_a_local_table(tmp_path):
    """The reference host in Chromium, its table opened by --setup, run as
    the host guide shows it from the repository's folder; its Percentages is
    the simulated host's, found on the path as it plays."""
    command = shlex.split(named_block("check-web-host").replace("\\\n", " "))
    assert command[:3] == ["python", "-m", "vesmira_hostcheck"]
    finished = subprocess.run(
        [sys.executable, *command[1:], "--json"], cwd=ROOT, capture_output=True, text=True, timeout=300
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr
    report = json.loads(finished.stdout)
    assert [c["name"] for c in report["clauses"]][:2] == ["setup", "modules"]
    assert {c["verdict"] for c in report["clauses"]} == {"PASS"}, finished.stdout
