"""Vesmira_Strategy: the live run at a table, driven by recording fakes of
the host and of time, pyautogui and datetime: set-up, betting cycle, close
and report."""

import sys
from decimal import Decimal
from fractions import Fraction

import pytest

import Vesmira
from testkit.helpers import run_python, traceback_names
from testkit.live_fakes import ScriptDone

C, T, CUR, TO, VER = "Casino", "Table", "EUR", "user@example.com", "v2"
DEFAULT_SENDER = "support@vesmira.example"


def run(base_unit=1, initial_balance=100, goal=10, max_loss=50, liveStats=False, casino=C, number=None):
    return Vesmira.Vesmira_Strategy(
        casino, T, CUR, base_unit, initial_balance, goal, max_loss, number, TO, VER, liveStats
    )


def rot(name, *args):
    return (f"Rotamat.{name}", *args)


def placed_bets(log):
    """For each bet placed: [stake, whether the plan was read just before,
    balance when the chips were clicked, colour clicked]."""
    bets, read = [], False
    for call in log:
        if call[0] == "Rotamat.click_at":
            read = False
        elif call[0] == "Rotamat.result_check" and call[3] == 2:
            read = True
        elif call[0] == "Rotamat.find_best_combination":
            bets.append([call[4], read])
        elif call[0] == "Rotamat.click_at_base_unit" and len(bets[-1]) == 2:
            bets[-1].append(call[5])
        elif call[0] in ("Rotamat.click_on_red", "Rotamat.click_on_black") and len(bets[-1]) == 3:
            bets[-1].append(call[0].rsplit("_", 1)[1])
    return bets


CLOSE_WITHOUT_WINDOW = [
    "time.time",
    "Rotamat.format_time",
    "datetime.now",
    "Rotamat.save_balance",
    "Rotamat.save_balance",
    "Rotamat.save_data",
    "Rotamat.send_email",
]


# --- set-up ------------------------------------------------------------------------------------


def test_light_table_window_and_a_goal_already_reached(host):
    host.table(light=[True, True, True, False])
    assert run(goal=0, liveStats=True) is None
    assert host.log == [
        ("time.time",),
        ("pyautogui.size",),
        rot("max_bets", C, T),
        rot("is_light", C, T),
        rot("mute", C, T),
        rot("speak_message"),
        ("time.sleep", 7),
        rot("speak_message"),
        rot("is_light", C, T),
        rot("is_light", C, T),
        rot("is_light", C, T),
        ("Live_Graph.LiveGraph", "Live Stats", "Vesmira", "assets/Rotamat_logo.ico", 100),
        ("live_graph.update_graph", "Vesmira", [0], [100], 0),
        ("live_graph.keep_alive",),
        # No bet: the goal of 0 is reached at once. The last point is x 1.
        ("live_graph.update_graph", "Vesmira", [1], [100], 0),
        ("live_graph.keep_alive",),
        ("time.time",),
        rot("format_time", 0),
        ("datetime.now",),
        rot("save_balance", [1]),
        rot("save_balance", [100]),
        rot("save_data", ["05/03/2025", C, "Vesmira", 1, 100, 0, 100, "Won", "0 s"]),
        rot("send_email", C, T, TO, "Won", CUR, 1, 100, 100, 0, "0 s", "Vesmira", {"from_addr": DEFAULT_SENDER}),
        ("live_graph.run",),
    ]


def test_a_table_that_is_not_light_is_neither_muted_nor_spoken_to(host):
    run(goal=0)
    assert host.log.names()[:4] == ["time.time", "pyautogui.size", "Rotamat.max_bets", "Rotamat.is_light"]
    assert host.log.names()[4:] == CLOSE_WITHOUT_WINDOW


def test_balances_and_limits_are_rounded_at_entry(host):
    # Rounded, the loss limit of 0.996 is 1.0 and the first stake of 1 fits
    # exactly on the bound; unrounded it would not.
    host.table(history=[17, 32], spins=["W"])
    run(initial_balance=100.004, max_loss=0.996, goal=1.004)
    assert host.log.only("Rotamat.save_data") == [
        rot("save_data", ["05/03/2025", C, "Vesmira", 1, 100.0, 1.0, 101.0, "Won", "0 s"])
    ]


def test_base_unit_is_used_as_passed_and_only_stakes_are_rounded(host):
    host.table(history=[17, 32], spins=["W"])
    run(base_unit=0.125, goal=0.1)
    assert placed_bets(host.log) == [[0.12, True, 100, "red"]]
    final = round(100 - round(0.12, 2), 2) + round(2 * 1 * 0.125, 2)
    assert host.rotamat.saved == [[0, 2], [100, final]]
    assert host.log.only("Rotamat.save_data")[0][1][3] == 0.125


@pytest.mark.parametrize("base_unit", [0, 0.0, 0.001, -0.001])
def test_a_base_unit_whose_stakes_round_to_zero_is_refused_before_any_call(host, base_unit):
    with pytest.raises(ValueError, match="base_unit"):
        run(base_unit=base_unit)
    assert host.log == []


@pytest.mark.parametrize("live_stats", [False, 0, None, ""])
def test_without_live_stats_no_window_call_is_made(host, live_stats):
    host.table(history=[17, 32], spins=["L", "W", "W"])
    run(goal=2, liveStats=live_stats)
    assert host.live_graph.windows == []
    assert not [name for name in host.log.names() if "graph" in name.lower()]
    assert host.log.names()[-len(CLOSE_WITHOUT_WINDOW) :] == CLOSE_WITHOUT_WINDOW


class Switch:
    """A liveStats whose truth follows a script (then stays at its last
    answer); each test of its truth is logged where it happens."""

    def __init__(self, log, truths):
        self.log, self.truths = log, list(truths)

    def __bool__(self):
        truth = self.truths.pop(0) if len(self.truths) > 1 else self.truths[0]
        self.log.add("liveStats", truth)
        return truth


WINDOW_CALLS = (
    "liveStats",
    "Live_Graph.LiveGraph",
    "live_graph.update_graph",
    "live_graph.keep_alive",
    "live_graph.run",
)


# A run of two placing passes (a loss, then a win that reaches the goal):
# liveStats is tested at set-up, in each placing pass and twice at the close.
@pytest.mark.parametrize(
    "truths, window_calls",
    [
        (
            [True, False, True, False, True],
            [
                ("liveStats", True),
                "Live_Graph.LiveGraph",
                "live_graph.update_graph",
                "live_graph.keep_alive",
                ("liveStats", False),
                ("liveStats", True),
                "live_graph.update_graph",
                "live_graph.keep_alive",
                ("liveStats", False),
                ("liveStats", True),
                "live_graph.run",
            ],
        ),
        (
            [True, False],
            [
                ("liveStats", True),
                "Live_Graph.LiveGraph",
                "live_graph.update_graph",
                "live_graph.keep_alive",
                ("liveStats", False),
                ("liveStats", False),
                ("liveStats", False),
                ("liveStats", False),
            ],
        ),
        # No window was opened at set-up, so there is none to call later.
        (
            [False, True],
            [("liveStats", False), ("liveStats", True), ("liveStats", True), ("liveStats", True), ("liveStats", True)],
        ),
    ],
    ids=["alternating", "true-then-false", "false-then-true"],
)
def test_live_stats_is_tested_for_truth_at_each_use(host, truths, window_calls):
    host.table(history=[17, 32], spins=["L", "W"])
    run(goal=1, liveStats=Switch(host.log, truths))
    seen = [call if call[0] == "liveStats" else call[0] for call in host.log if call[0] in WINDOW_CALLS]
    assert seen == window_calls
    assert host.log.only("Rotamat.save_data")[0][1][7] == "Won"


def test_refused_casino_shows_the_dialog_and_ends_the_process():
    result = run_python("""
        import atexit, types
        import Vesmira

        def note(*what):
            print(*what, flush=True)

        class Root:
            def withdraw(self): note("withdraw")
            def attributes(self, *args): note("attributes", *args)
            def destroy(self): note("destroy")

        def showerror(title, message, **keywords):
            note("showerror", repr(title), repr(message), keywords["parent"] is root)

        class Refuse:
            def __getattr__(self, name):
                note("host", name)
                raise AssertionError(name)

        root = Root()
        Vesmira.tk = types.SimpleNamespace(Tk=lambda: note("Tk") or root)
        Vesmira.messagebox = types.SimpleNamespace(showerror=showerror)
        Vesmira.time = types.SimpleNamespace(sleep=lambda seconds: note("sleep", seconds),
                                             time=lambda: note("time"))
        for name in ("Rotamat", "pyautogui", "Live_Graph"):
            setattr(Vesmira, name, Refuse())
        atexit.register(note, "clean-up ran")
        # The refusal comes before everything, the zero stake guard included.
        Vesmira.Vesmira_Strategy("Stake_us", "T", "EUR", 0, 100, 10, 50, None, "a@b.c", "v", True)
        note("returned")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Tk",
        "withdraw",
        "attributes -topmost True",
        "showerror 'Ostrel' \"This strategy doesn't work on Live88 tables yet. \" True",
        "sleep 1",
        "destroy",
    ]


@pytest.mark.parametrize("casino", ["stake_us", "Stake_us ", "STAKE_US"])
def test_other_spellings_of_the_refused_casino_are_played(host, casino):
    run(goal=0, casino=casino)
    assert host.log[2] == rot("max_bets", casino, T)


# --- betting cycle -------------------------------------------------------------------------------


def test_one_pass_that_places_a_bet_and_wins(host):
    host.table(history=[17, 32], spins=["W"])
    run(goal=1, liveStats=True)
    window = host.live_graph.windows[0]
    start = host.log.index(("live_graph.keep_alive",)) + 1
    assert host.log[start:] == [
        rot("can_I_bet", C, T),
        ("live_graph.update_graph", "Vesmira", [0], [100], 1),
        ("live_graph.keep_alive",),
        rot("click_at", 960.0, 540.0),
        ("time.sleep", 0.01),
        rot("click_at", 960.0, 540.0),
        rot("result_check", C, T, 1),  # the plan: 32 then 17, red then black
        rot("result_check", C, T, 2),
        rot("find_best_combination", C, T, CUR, 1, VER),
        rot("click_at_base_unit", C, T, CUR, 1, 100, 100, VER),
        rot("click_on_red", C, T),
        ("time.sleep", 0.1),
        rot("bet_time_closed", C, T),
        rot("can_I_bet", C, T),
        rot("result_check", C, T, 1),
        # Close: the last point's x is spin itself, 2 after one outcome.
        ("live_graph.update_graph", "Vesmira", [0, 2], [100, 101], 0),
        ("live_graph.keep_alive",),
        ("time.time",),
        rot("format_time", 0),
        ("datetime.now",),
        rot("save_balance", [0, 2]),
        rot("save_balance", [100, 101]),
        rot("save_data", ["05/03/2025", C, "Vesmira", 1, 100, 1, 101, "Won", "0 s"]),
        rot("send_email", C, T, TO, "Won", CUR, 1, 100, 101, 1, "0 s", "Vesmira", {"from_addr": DEFAULT_SENDER}),
        ("live_graph.run",),
    ]
    # The window and the storage get the run's own two lists, never copies.
    spins, balances = host.rotamat.saved
    assert all(pair[0] is spins and pair[1] is balances for pair in window.lists[1:])


def test_chips_are_clicked_pair_by_pair_in_the_mapping_order(host):
    host.table(history=[17, 32], spins=["W"], combination=lambda stake: {5: 2, 1: 1})
    run(goal=1)
    start = host.log.index(rot("find_best_combination", C, T, CUR, 1, VER)) + 1
    end = host.log.index(rot("bet_time_closed", C, T))
    assert host.log[start:end] == [
        rot("click_at_base_unit", C, T, CUR, 5, 100, 100, VER),
        rot("click_on_red", C, T),
        ("time.sleep", 0.1),
        rot("click_on_red", C, T),
        ("time.sleep", 0.1),
        rot("click_at_base_unit", C, T, CUR, 1, 100, 100, VER),
        rot("click_on_red", C, T),
        ("time.sleep", 0.1),
    ]


# Stakes by step with a base unit of 1: 1, 2, 2, 1, 2, 2, 4. Each row gives
# the scripted spins, then for every bet placed: its stake, "R" where a plan
# was read before it, and the balance when it was placed. The last bet is
# the one whose spin the script no longer has.
PROGRESSION = {
    "win at step 1 goes to step 2, three losses then use up the plan": (
        "W L L L",
        [1, 2, 2, 1, 2],
        "R R . . R",
        [100, 101, 99, 97, 96],
    ),
    "loss at step 1 goes to step 3": ("L L", [1, 2, 1], "R . .", [100, 99, 97]),
    "four losses use up the plan, a loss at step 7 restarts": (
        "L L L L L L",
        [1, 2, 1, 2, 2, 4, 1],
        "R . . . R . R",
        [100, 99, 97, 96, 94, 92, 88],
    ),
    "win at step 7 goes to step 6": (
        "L L L L L W L",
        [1, 2, 1, 2, 2, 4, 2, 4],
        "R . . . R . R .",
        [100, 99, 97, 96, 94, 92, 96, 94],
    ),
    "win at step 6 goes to step 5": (
        "L L L L W L",
        [1, 2, 1, 2, 2, 2, 2],
        "R . . . R R .",
        [100, 99, 97, 96, 94, 96, 94],
    ),
    "win at step 2 restarts": ("W W", [1, 2, 1], "R R R", [100, 101, 103]),
    "two wins among the newest three restart": ("W L W", [1, 2, 2, 1], "R R . R", [100, 101, 99, 101]),
}


@pytest.mark.parametrize("spins, stakes, reads, balances", PROGRESSION.values(), ids=PROGRESSION.keys())
def test_progression_moves(host, spins, stakes, reads, balances):
    host.table(history=[17, 32], spins=spins.split())
    with pytest.raises(ScriptDone):
        run(goal=100)
    bets = placed_bets(host.log)
    assert [bet[0] for bet in bets] == stakes
    assert ["R" if bet[1] else "." for bet in bets] == reads.split()
    assert [bet[2] for bet in bets] == balances
    assert all(type(bet[2]) is int for bet in bets)  # int money stays int


def reference_money(base_unit, initial_balance, spins, units=(1, 2, 2, 1)):
    """Stakes and balances of the bets placed, as the run's Python expressions
    give them, for outcomes that move the progression through `units`."""
    balance = round(round(initial_balance, 2), 2)
    stakes, balances = [], []
    for outcome, unit in zip(spins + ["-"], units):
        stakes.append(round(unit * base_unit, 2))
        balances.append(balance)
        balance = round(balance - round(round(unit * base_unit, 2), 2), 2)
        if outcome == "W":
            balance = balance + round(2 * unit * base_unit, 2)
    return stakes, balances


@pytest.mark.parametrize(
    "base_unit, initial_balance",
    [
        (1, 100),
        (3, 10**20),
        (0.35, 50.004),
        (0.125, 50),
        (2, 50.5),
        (True, 100),
        (Decimal("0.35"), Decimal("50.004")),
        (Fraction(7, 20), 50),
    ],
    ids=repr,
)
def test_money_handed_to_the_host_is_what_python_gives(host, base_unit, initial_balance):
    """Each stake and balance reaches the host with the type and value of the
    same Python expressions: ints stay ints, floats round as Python rounds,
    and any other number keeps its own arithmetic."""
    spins = ["W", "L", "L"]
    host.table(history=[17, 32], spins=spins)
    with pytest.raises(ScriptDone):
        run(base_unit=base_unit, initial_balance=initial_balance, goal=100, max_loss=40)
    bets = placed_bets(host.log)
    stakes, balances = reference_money(base_unit, initial_balance, spins)
    assert [(bet[0], type(bet[0])) for bet in bets] == [(stake, type(stake)) for stake in stakes]
    assert [(bet[2], type(bet[2])) for bet in bets] == [(balance, type(balance)) for balance in balances]


def test_a_fresh_plan_is_bet_colour_by_colour_until_four_losses(host):
    host.table(history=[17, 32], spins="L L L L".split())
    with pytest.raises(ScriptDone):
        run(goal=100)
    # The plan of 32 then 17 (red, black) is red, red, black, red; the fifth
    # bet comes from a new plan.
    assert [bet[3] for bet in placed_bets(host.log)][:4] == ["red", "red", "black", "red"]
    assert [bet[1] for bet in placed_bets(host.log)] == [True, False, False, False, True]


def test_a_zero_loses(host):
    host.table(history=[17, 32], spins=[0])
    with pytest.raises(ScriptDone):
        run(goal=100)
    assert [bet[0] for bet in placed_bets(host.log)] == [1, 2]  # step 3 after the loss
    assert placed_bets(host.log)[1][2] == 99


def test_refused_bets_place_book_and_settle_nothing(host):
    host.table(history=[17, 32], spins=["W"], can_bet=[False, False])
    run(goal=1)
    start = host.log.index(rot("is_light", C, T)) + 1
    assert host.log[start : start + 4] == [
        rot("can_I_bet", C, T),
        rot("can_I_bet", C, T),
        rot("can_I_bet", C, T),
        rot("click_at", 960.0, 540.0),
    ]
    assert placed_bets(host.log) == [[1, True, 100, "red"]]
    assert host.rotamat.saved == [[0, 2], [100, 101]]


def test_a_placed_stake_waits_for_its_own_outcome(host):
    # Betting closes on the third ask; the table then refuses bets once, so
    # the pass waits for the close again before it reads the outcome.
    host.table(history=[17, 32], spins=["L", "W"], closed=[False, False, True, True], can_bet=[True, False])
    run(goal=1)
    start = host.log.index(("time.sleep", 0.1)) + 1
    assert host.log[start : start + 7] == [
        rot("bet_time_closed", C, T),
        rot("bet_time_closed", C, T),
        rot("bet_time_closed", C, T),
        rot("can_I_bet", C, T),
        rot("bet_time_closed", C, T),
        rot("can_I_bet", C, T),
        rot("result_check", C, T, 1),
    ]
    assert placed_bets(host.log) == [[1, True, 100, "red"]]  # placed and booked once
    assert host.rotamat.saved == [[0, 2], [100, 101]]


def test_no_plan_places_nothing_and_reads_again_on_the_next_pass(host, monkeypatch):
    table = host.table(history=[37, 5], spins=["W"])
    reads = []
    original = table.result_check

    def result_check(casino, table_name, position):
        reads.append(position)
        if len(reads) == 5:
            table.history[:2] = [17, 32]  # a readable table from the third pass on
        return original(casino, table_name, position)

    monkeypatch.setattr(table, "result_check", result_check)

    run(goal=1, liveStats=True)
    start = host.log.index(("live_graph.keep_alive",)) + 1
    no_plan_pass = [
        rot("can_I_bet", C, T),
        ("live_graph.update_graph", "Vesmira", [0], [100], 1),
        ("live_graph.keep_alive",),
        rot("click_at", 960.0, 540.0),
        ("time.sleep", 0.01),
        rot("click_at", 960.0, 540.0),
        rot("result_check", C, T, 1),
        rot("result_check", C, T, 2),
    ]
    assert host.log[start : start + 8] == no_plan_pass
    assert host.log[start + 8] == rot("can_I_bet", C, T)
    assert placed_bets(host.log) == [[1, True, 100, "red"]]
    # The graph points of the passes without a plan stay.
    assert host.rotamat.saved == [[0, 0, 0, 2], [100, 100, 100, 101]]


# --- close -----------------------------------------------------------------------------------------

OUTCOMES = {
    "goal reached exactly": (dict(goal=1), ["W"], 500, "Won", 101),
    "goal below zero": (dict(goal=-5), [], 500, "Won", 100),
    "first stake above the loss limit": (dict(max_loss=0.99), [], 500, "Tied", 100),
    "stake on the loss bound, then lost": (dict(max_loss=1), ["L"], 500, "Lost", 99),
    "stopped by the loss test below the start": (dict(max_loss=2), ["L"], 500, "Lost", 99),
    "table maximum above the start": (dict(), ["W"], 1, "Table Limit", 101),
    "table maximum below the start": (dict(), ["L"], 1, "Table Limit", 99),
    "table maximum at the start": (dict(), [], 0, "Tied", 100),
}


@pytest.mark.parametrize("arguments, spins, max_color, outcome, balance", OUTCOMES.values(), ids=OUTCOMES.keys())
def test_outcome_of_the_run(host, arguments, spins, max_color, outcome, balance):
    host.table(history=[17, 32], spins=spins, max_bets=[35, 17, 11, 8, 6, 5, max_color])
    run(**arguments)
    (record,) = [call[1] for call in host.log.only("Rotamat.save_data")]
    (report,) = [call[1:] for call in host.log.only("Rotamat.send_email")]
    goal = arguments.get("goal", 10)
    assert record == ["05/03/2025", C, "Vesmira", 1, 100, goal, balance, outcome, "0 s"]
    assert report == (C, T, TO, outcome, CUR, 1, 100, balance, goal, "0 s", "Vesmira", {"from_addr": DEFAULT_SENDER})
    assert len(host.log.only("Rotamat.find_best_combination")) == len(spins)


def test_three_outcomes_end_with_graph_x_values_0_1_2_then_4(host):
    host.table(history=[17, 32], spins=["L", "W", "W"])
    run(goal=2)
    assert host.rotamat.saved == [[0, 1, 2, 4], [100, 99, 101, 102]]


def test_duration_is_cut_to_whole_seconds(host):
    host.time.clock = [1000.0, 1059.9]
    run(goal=0)
    (call,) = host.log.only("Rotamat.format_time")
    assert call == rot("format_time", 59) and type(call[1]) is int


@pytest.mark.parametrize(
    "setting, sender", [(None, DEFAULT_SENDER), ("", DEFAULT_SENDER), ("help@casino.example", "help@casino.example")]
)
def test_sender_address_is_a_setting_read_at_report_time(host, monkeypatch, setting, sender):
    if setting is not None:
        monkeypatch.setenv("VESMIRA_SUPPORT_EMAIL", setting)
    run(goal=0)
    assert host.log.only("Rotamat.send_email")[0][-1] == {"from_addr": sender}


def test_the_lists_handed_over_are_not_leaked(host):
    host.table(history=[17, 32], spins=["W"])
    run(goal=1)
    spins, balances = host.rotamat.saved
    # Held by `saved`, by the local name and by getrefcount's argument only.
    assert sys.getrefcount(spins) == 3 and sys.getrefcount(balances) == 3


# --- failures -----------------------------------------------------------------------------------------


def full_run_log(host):
    host.table(history=[17, 32], spins=["W"])
    run(goal=1, liveStats=True)
    return list(host.log)


FAILING_CALLS = [
    "time.time",
    "pyautogui.size",
    "Rotamat.max_bets",
    "Rotamat.is_light",
    "Live_Graph.LiveGraph",
    "live_graph.update_graph",
    "live_graph.keep_alive",
    "Rotamat.can_I_bet",
    "Rotamat.click_at",
    "time.sleep",
    "Rotamat.result_check",
    "Rotamat.find_best_combination",
    "Rotamat.click_at_base_unit",
    "Rotamat.click_on_red",
    "Rotamat.bet_time_closed",
    "Rotamat.format_time",
    "datetime.now",
    "Rotamat.save_balance",
    "Rotamat.save_data",
    "Rotamat.send_email",
    "live_graph.run",
]


@pytest.mark.parametrize("failing", FAILING_CALLS)
def test_a_failing_call_ends_the_run_there(host, failing):
    expected = full_run_log(host)
    expected = expected[: [call[0] for call in expected].index(failing) + 1]
    host.log.clear()
    host.table(history=[17, 32], spins=["W"])

    def add(name, *args, **kwargs):
        list.append(host.log, (name,))
        if name == failing:
            raise RuntimeError(f"{name} broke")

    host.log.add = add

    with pytest.raises(RuntimeError, match=f"{failing} broke") as error:
        run(goal=1, liveStats=True)
    assert "Vesmira.Vesmira_Strategy" in traceback_names(error.value)
    assert host.log == [(call[0],) for call in expected]


def items_of(answer):
    class Breakdown:
        def items(self):
            return answer

    return lambda stake: Breakdown()


@pytest.mark.parametrize(
    "script, error, message",
    [
        (dict(combination=items_of([(5, 2, 1)])), ValueError, r"too many values to unpack \(expected 2\)"),
        (dict(combination=items_of([(5,)])), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
        (dict(combination=items_of([5])), TypeError, "cannot unpack non-iterable int object"),
        (dict(combination=lambda stake: {1: 1.0}), TypeError, "'float' object cannot be interpreted as an integer"),
        (dict(combination=lambda stake: None), AttributeError, "items"),
        (dict(max_bets=[35, 17, 11, 8, 6, 5]), IndexError, "index out of range"),
    ],
)
def test_host_answers_of_the_wrong_shape(host, script, error, message):
    host.table(history=[17, 32], spins=["W"], **script)
    with pytest.raises(error, match=message) as raised:
        run(goal=1)
    assert "Vesmira.Vesmira_Strategy" in traceback_names(raised.value)


@pytest.mark.parametrize(
    "size, error, message",
    [
        ((1920, 1080, 1), ValueError, r"too many values to unpack \(expected 2\)"),
        ((1920,), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
        (1920, TypeError, "cannot unpack non-iterable int object"),
    ],
)
def test_a_screen_size_that_is_not_two_values(host, size, error, message):
    host.pyautogui.answer = size
    with pytest.raises(error, match=message):
        run()
    assert host.log.names() == ["time.time", "pyautogui.size"]


@pytest.mark.parametrize(
    "arguments", [dict(base_unit="1"), dict(initial_balance="100"), dict(goal=None), dict(max_loss=[50])]
)
def test_arguments_that_are_not_numbers(host, arguments):
    with pytest.raises(TypeError) as error:
        run(**arguments)
    assert "Vesmira.Vesmira_Strategy" in traceback_names(error.value)
