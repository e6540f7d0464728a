"""The checker's verdicts judged from the timeline of its calls: each kind
of host, valid or broken, checked by the command (the host in its own
supervised process), the kinds whose verdict rests on the table's clock
several times; and the timeline that `--timeline` keeps, as JSON and as a
picture."""

import json
import textwrap
import xml.etree.ElementTree as ElementTree

import pytest

import vesmira_hostcheck
import vesmira_hostcheck._calls
from vesmira_hostcheck._timeline import Call, Timeline, svg, timeline_problem

from test_hostcheck import CLOCK_HOSTS, CLOCK_TABLE, TABLE_ARGUMENTS, load_host, run_checker, write_host  # noqa: F401 - a fixture

# The checker, not the modules; every test here runs a check or reads its
# timeline against time limits, so they run one at a time.
pytestmark = [pytest.mark.shipped_python, pytest.mark.alone]

# The clock table of test_hostcheck, quicker: a round of about a second.
QUICK_CLOCK = textwrap.dedent(CLOCK_TABLE) + "\nBET, SPIN, PAUSE, TIME_LEFT = 0.7, 0.15, 0.45, 0.5\n"

# A result_check that takes its time over each position, as one that reads a
# page does: a number that comes between the two reads tears the pair.
SLOW_READS = """
import time as _time
_read_now = result_check

def result_check(casino, table, position):
    _time.sleep(0.2)
    return _read_now(casino, table, position)

BET, TIME_LEFT = 1.6, 1.25
"""

# Kinds of host at a table on its own clock: (the code appended to the clock
# table, the clauses that must fail, a text the failing line must hold).
CLOCK_KINDS = {
    "valid: reads of 0.2 s a position, torn while a number arrives": (SLOW_READS, (), ""),
    "valid: can_I_bet false once after the number, bet_time_closed then true at once": (
        """
        _honest_can_I_bet, _false_after = can_I_bet, [0]

        def can_I_bet(casino, table):
            dealer = _table()
            if dealer.phase == "pause" and _false_after[0] != dealer.landed:
                _false_after[0] = dealer.landed
                return False
            return _honest_can_I_bet(casino, table)
        """,
        (),
        "",
    ),
    "valid: no pause, bet_time_closed waits for the round open when asked": (
        CLOCK_HOSTS["no pause, and bet_time_closed waits for the round open when asked"][0],
        (),
        "",
    ),
    "broken: bet_time_closed returns at no more bets": (
        """
        def bet_time_closed(casino, table):
            dealer = _table()
            _wait(lambda: dealer.phase != "betting" or dealer.round > _bet_round[0])
            return True
        """,
        ("bet_time_closed",),
        "or Rotamat.result_check shows a number late",
    ),
    "broken: result_check ignores its position": (
        """
        def result_check(casino, table, position):
            return history[0]
        """,
        ("result_check_rounds",),
        "ignores its position",
    ),
    "broken: can_I_bet true at once after a number, every second round": (
        """
        PAUSE = 0.6
        _honest, _asked = can_I_bet, [0]

        def can_I_bet(casino, table):
            _asked[0] += 1
            dealer = _table()
            if _asked[0] % 2 == 0 and dealer.phase == "pause":
                return True
            return _honest(casino, table)
        """,
        ("can_I_bet",),
        "answered true while bets were closed",
    ),
    # From outside the host this cannot be told from a bet_time_closed that
    # returns before the number: the line names both.
    "broken: can_I_bet true in the pause after every number": (
        """
        _honest = can_I_bet

        def can_I_bet(casino, table):
            if _table().phase == "pause":
                return True
            return _honest(casino, table)
        """,
        ("bet_time_closed",),
        "or Rotamat.can_I_bet answered true in the table's pause after a number",
    ),
    "broken: can_I_bet answers false at once instead of waiting": (
        """
        def can_I_bet(casino, table):
            dealer = _table()
            if dealer.phase == "betting" and dealer.closes_at - time.monotonic() >= TIME_LEFT:
                _bet_round[0] = dealer.round
                return True
            return False
        """,
        ("can_I_bet",),
        "answered false 5 times in a row",
    ),
    "broken: bet_time_closed called again after the number waits for the next one": (
        """
        def bet_time_closed(casino, table):
            dealer = _table()
            if dealer.phase == "pause":
                seen = dealer.landed
                _wait(lambda: dealer.landed > seen)
                return True
            _wait(lambda: dealer.landed >= _bet_round[0])
            return True
        """,
        ("bet_time_closed",),
        "asked once the number",
    ),
}
# How often each kind is checked: a valid host is never failed, however its
# calls fall against the table's clock; a broken one is caught each time.
VALID_RUNS, BROKEN_RUNS = 5, 2

# Kinds of host whose verdict does not rest on timing, at the good host's
# table (which draws when bet_time_closed is asked).
TABLE_KINDS = {
    "valid: click_at_undo names its balances amounts": (
        """
        def click_at_undo(casino, table, amount, initial_amount):
            pass
        """,
        (),
        "",
    ),
    "valid: a click function wrapped by a decorator that passes everything on": (
        """
        import functools

        def _logged_call(function):
            @functools.wraps(function)
            def wrapper(*args, **kwargs):
                return function(*args, **kwargs)
            return wrapper

        @_logged_call
        def click_on_red(casino, table):
            pass
        """,
        (),
        "",
    ),
    "broken: a click function whose wrapper takes fewer arguments": (
        """
        import functools

        def _on_table(function):
            @functools.wraps(function)
            def wrapper(casino):
                return function(casino, "Table 1")
            return wrapper

        @_on_table
        def click_on_black(casino, table):
            pass
        """,
        ("functions",),
        "click_on_black is a wrapper whose own signature (casino)",
    ),
    "broken: find_best_combination drops the remainder of a base unit that is no chip": (
        """
        def find_best_combination(casino, table, currency, stake, version):
            remaining, combination = round(stake * 100), {}
            for chip in sorted(CHIPS, reverse=True):
                if chip == 0.1 and stake >= 0.5:
                    continue
                count, remaining = divmod(remaining, round(chip * 100))
                if count:
                    combination[chip] = count
            return combination
        """,
        ("find_best_combination",),
        "of 0.3",
    ),
    "broken: result_check reads a growing history from its oldest end, bet_time_closed waits": (
        """
        import time

        def result_check(casino, table, position):
            return history[-position]

        _draw = bet_time_closed

        def bet_time_closed(casino, table):
            time.sleep(0.3)
            return _draw(casino, table)
        """,
        ("result_check_rounds",),
        "or bet_time_closed waited for something else than a number",
    ),
    "broken: update_graph keeps the last 1000 points of a long run": (
        """
        def _trimmed(self, strategy_name, spins, balances, bet_amount):
            del spins[:-1000], balances[:-1000]
        LiveGraph.update_graph = _trimmed
        """,
        ("live_graph",),
        "5001 items became 1000",
    ),
}


def kinds(table, runs_of_valid, runs_of_broken):
    return [
        pytest.param(name, run, id=f"{name} (run {run + 1})")
        for name in table
        for run in range(runs_of_valid if name.startswith("valid") else runs_of_broken)
    ]


def check_command(tmp_path, module, code, *options):
    folder = write_host(tmp_path / "host", (module, textwrap.dedent(code)))
    finished = run_checker(folder, *TABLE_ARGUMENTS, *options, "--json", cwd=tmp_path, timeout=300)
    assert finished.returncode in (0, 1), finished.stderr
    return json.loads(finished.stdout), finished


def assert_verdicts(report, clauses, seen):
    failed = [c for c in report["clauses"] if c["verdict"] == "FAIL"]
    assert [c["name"] for c in failed] == list(clauses), json.dumps(report, indent=1)
    for failing in failed:
        assert seen in failing["detail"], failing["detail"]
        assert "\n" not in failing["detail"]


@pytest.fixture
def forbidden_log(tmp_path, monkeypatch):
    log = tmp_path / "forbidden.log"
    monkeypatch.setenv("HOSTCHECK_FORBIDDEN_LOG", str(log))
    return log


# Each kind played again and again shows that its verdict does not rest on
# luck; the verdicts are judged in plain Python, so once a CI run is enough
# (the kinds played once, below, run under every interpreter).
@pytest.mark.once
@pytest.mark.parametrize(("kind", "run"), kinds(CLOCK_KINDS, VALID_RUNS, BROKEN_RUNS))
def test_each_kind_of_host_at_a_clock_table_gets_its_verdict_every_time(tmp_path, forbidden_log, kind, run):
    code, clauses, seen = CLOCK_KINDS[kind]
    report, _ = check_command(
        tmp_path, "Rotamat.py", QUICK_CLOCK + textwrap.dedent(code), "--rounds", "2", "--timeout", "5"
    )
    assert_verdicts(report, clauses, seen)
    assert not forbidden_log.exists()


@pytest.mark.parametrize(("kind", "run"), kinds(TABLE_KINDS, 1, 1))
def test_each_kind_of_host_gets_its_verdict(tmp_path, forbidden_log, kind, run):
    code, clauses, seen = TABLE_KINDS[kind]
    module = "Live_Graph.py" if "update_graph" in kind else "Rotamat.py"
    report, _ = check_command(tmp_path, module, code, "--rounds", "1", "--timeout", "5")
    assert_verdicts(report, clauses, seen)


# ---- the timeline kept ----


def test_the_timeline_holds_every_call_and_the_numbers_seen(tmp_path, forbidden_log):
    kept = tmp_path / "timeline.json"
    report, _ = check_command(tmp_path, "Rotamat.py", "", "--rounds", "2", "--timeout", "5", "--timeline", kept)
    assert report["ok"]
    timeline = json.loads(kept.read_text())
    calls = timeline["calls"]
    assert all(0 <= call["start"] <= call["end"] for call in calls)
    assert [c["start"] for c in calls] == sorted(c["start"] for c in calls)
    functions = {call["function"] for call in calls}
    # The functions the checker calls one at a time, each with its answer.
    assert {"result_check", "can_I_bet", "bet_time_closed", "get_base_units", "find_best_combination"} <= functions
    # Nothing else: the imports, the window's making and methods, and the
    # strategy's own estimate are on it too.
    methods = {f"LiveGraph.{name}" for name in vesmira_hostcheck._calls.CALLED_METHODS}
    assert functions <= vesmira_hostcheck.CALLED | methods | {"import", "LiveGraph", "Vesmira_Percentage"}
    assert [c["call"] for c in calls[:4]] == [
        "import Rotamat",
        "import Percentages",
        "import Live_Graph",
        "import Vesmira",
    ]
    assert {"is_light", "spin_wheel", "LiveGraph", "LiveGraph.update_graph"} <= functions
    reads = [c for c in calls if c["function"] == "result_check"]
    assert {c["args"][-1] for c in reads} == {1, 2} and all(isinstance(c["answer"], int) for c in reads)
    # Each round's number: position 1 changed after each bet_time_closed.
    closes = [c for c in calls if c["function"] == "bet_time_closed"]
    numbers = timeline["numbers"]
    assert len(numbers) >= 2
    for number in numbers:
        assert number["after"] <= number["by"]
        assert any(close["start"] <= number["by"] for close in closes)


@pytest.mark.parametrize(
    ("name", "looks_like"),
    [
        pytest.param("timeline.svg", "svg", id="svg"),
        pytest.param("timeline.PNG", "png", id="png, the suffix in capitals"),
    ],
)
def test_the_timeline_is_drawn_when_the_name_asks_for_a_picture(tmp_path, forbidden_log, name, looks_like):
    kept = tmp_path / name
    report, _ = check_command(tmp_path, "Rotamat.py", "", "--rounds", "1", "--timeout", "5", "--timeline", kept)
    assert report["ok"]
    if looks_like == "svg":
        root = ElementTree.parse(kept).getroot()
        texts = [element.text for element in root.iter("{http://www.w3.org/2000/svg}text")]
        assert {"can_I_bet", "bet_time_closed", "result_check(…, 1)"} <= set(texts)
        assert root.iter("{http://www.w3.org/2000/svg}rect")
    else:
        assert kept.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


@pytest.mark.parametrize(
    ("where", "why"),
    [
        pytest.param("missing/timeline.json", "does not exist", id="folder missing"),
        pytest.param(".", "is a folder", id="a folder"),
    ],
)
def test_a_timeline_that_cannot_be_written_is_bad_usage(tmp_path, where, why):
    folder = write_host(tmp_path / "host")
    finished = run_checker(folder, *TABLE_ARGUMENTS, "--timeline", tmp_path / where, cwd=tmp_path)
    assert finished.returncode == 2 and finished.stdout == ""
    assert finished.stderr.count("\n") == 1 and why in finished.stderr, finished.stderr


def test_check_host_refuses_a_timeline_that_cannot_be_written_before_any_check(tmp_path):
    with pytest.raises(ValueError, match="does not exist"):
        vesmira_hostcheck.check_host("Check Casino", "Table 1", "EUR", timeline=str(tmp_path / "missing" / "t.json"))


def test_a_png_timeline_without_pillow_says_what_to_do(tmp_path, monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "PIL.Image", None)
    why = timeline_problem(str(tmp_path / "timeline.png"))
    assert why is not None and "Pillow" in why and ".svg" in why
    assert timeline_problem(str(tmp_path / "timeline.svg")) is None


def test_the_numbers_seen_are_bounded_by_the_reads_that_showed_them():
    timeline = Timeline(origin=0.0)
    for start, end, position, answer in [
        (1.0, 1.1, 1, 17),
        (1.1, 1.2, 2, 4),
        (2.0, 2.1, 1, 17),  # the last read of 17: the next number came after its start
        (2.1, 2.2, 2, 17),  # torn: 17 moved to position 2 between the two reads
        (3.0, 3.1, 1, 9),  # 9 first seen: in by the end of this read
        (3.1, 3.2, 2, 17),
        (4.0, 4.1, 1, 9),
    ]:
        timeline.calls.append(Call("result_check", ("casino", "table", position), start, end, answer))
    timeline.calls.append(Call("bet_time_closed", ("casino", "table"), 2.3, 2.9, raised="TimeoutError: no number"))
    assert [(n.number, n.after, n.by) for n in timeline.numbers()] == [(9, 2.0, 3.1)]
    kept = timeline.as_dict()
    assert kept["numbers"] == [{"number": 9, "after": 2.0, "by": 3.1}]
    assert kept["calls"][-1] == {
        "call": "bet_time_closed('casino', 'table')",
        "function": "bet_time_closed",
        "args": ["casino", "table"],
        "start": 2.3,
        "end": 2.9,
        "raised": "TimeoutError: no number",
    }
    picture = ElementTree.fromstring(svg(timeline))
    fills = {rect.get("fill") for rect in picture.iter("{http://www.w3.org/2000/svg}rect")}
    assert {"#b22222", "#4682b4"} <= fills  # the call that raised, and the reads


def test_check_host_keeps_the_timeline_too(load_host, tmp_path):  # noqa: F811 - the fixture imported above
    load_host()
    kept = tmp_path / "timeline.json"
    report = vesmira_hostcheck.check_host("Check Casino", "Table 1", "EUR", rounds=1, timeout=5, timeline=str(kept))
    assert report.ok, str(report)
    functions = [call["function"] for call in json.loads(kept.read_text())["calls"]]
    assert functions.count("bet_time_closed") >= 1 and "can_I_bet" in functions
