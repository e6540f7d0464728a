"""The simulated host: table, chips and the player's account, storage,
report e-mail, wheel, settings and the Live Stats window."""

import email
import email.policy
import json
import os
import smtplib
import ssl
from collections import Counter

import pytest

import Live_Graph
import Percentages
import Rotamat
from hostkit import files, report, storage
from hostkit import settings as host_settings
import wine_gaps

pytestmark = pytest.mark.once

CASINO, TABLE, CURRENCY = "Casino", "Table", "EUR"


class ScriptedWheel:
    """Stands in for a table's random source: gives the numbers in order."""

    def __init__(self, numbers):
        self.numbers = list(numbers)

    def randrange(self, stop):
        assert stop == 37
        return self.numbers.pop(0)


@pytest.fixture
def sim_tables(host_files):
    """The simulated host's Rotamat with no table open, its table turning
    at once, with the chips 1, 5, 25 and 100."""
    host_settings.configure(spin_seconds=0, chips=(1, 5, 25, 100))
    Rotamat.close_all_tables()
    yield Rotamat
    Rotamat.close_all_tables()


def place(colour, chip, count=1):
    Rotamat.click_at_base_unit(CASINO, TABLE, CURRENCY, chip, 0, 0, "v")
    click = Rotamat.click_on_red if colour == "red" else Rotamat.click_on_black
    return [click(CASINO, TABLE) for _ in range(count)]


# ---- table ------------------------------------------------------------------


def test_seeded_tables_repeat_and_differ_by_table(sim_tables):
    def numbers(casino, table):
        opened = sim_tables.open_table(casino, table, seed=7)
        for _ in range(5):
            sim_tables.bet_time_closed(casino, table)
        return list(opened.history)

    assert numbers("A", "1") == numbers("A", "1")
    assert numbers("A", "1") != numbers("A", "2")
    assert all(0 <= n <= 36 for n in numbers("A", "1"))


@pytest.mark.parametrize(
    "number, red_chips, black_chips, change",
    [
        (1, [5], [], +5),  # red wins at even money
        (2, [5], [], -5),  # black number: the red chip is lost
        (2, [], [5, 1], +6),
        (0, [5], [25], -30),  # zero: every colour bet loses
        (36, [1, 1], [5], -3),
        (11, [], [], 0),  # nothing placed, nothing moves
    ],
)
def test_spin_settles_placed_chips_at_even_money(sim_tables, number, red_chips, black_chips, change):
    table = sim_tables.open_table(CASINO, TABLE, player_balance=100)
    newest_before = sim_tables.result_check(CASINO, TABLE, 1)
    table.rng = ScriptedWheel([number])
    assert sim_tables.can_I_bet(CASINO, TABLE)
    for chip in red_chips:
        assert place("red", chip) == [True]
    for chip in black_chips:
        assert place("black", chip) == [True]
    assert table.balance == 100 - sum(red_chips) - sum(black_chips)  # chips leave the account when placed
    assert sim_tables.bet_time_closed(CASINO, TABLE) is True
    assert sim_tables.result_check(CASINO, TABLE, 1) == number
    assert sim_tables.result_check(CASINO, TABLE, 2) == newest_before
    assert table.balance == 100 + change
    assert table.placed == [] and sim_tables.can_I_bet(CASINO, TABLE)


def test_undo_refusals_and_bad_clicks(sim_tables):
    table = sim_tables.open_table(CASINO, TABLE, player_balance=7)
    with pytest.raises(RuntimeError, match="no chip selected"):
        sim_tables.click_on_red(CASINO, TABLE)
    with pytest.raises(ValueError, match="no chip of 0.5"):
        sim_tables.click_at_base_unit(CASINO, TABLE, CURRENCY, 0.5, 0, 0, "v")
    assert place("black", 5) == [True]
    assert place("red", 1, 3) == [True, True, False]  # 7 in the account: the third chip is refused
    assert table.balance == 0 and table.refused_chips == 1
    assert sim_tables.click_at_undo(CASINO, TABLE, 0, 0) is True  # the last chip placed comes back
    assert table.placed == [("black", 500), ("red", 100)] and table.balance == 1
    table.rng = ScriptedWheel([3])
    sim_tables.bet_time_closed(CASINO, TABLE)
    assert table.balance == 3
    assert sim_tables.click_at_undo(CASINO, TABLE, 0, 0) is False  # nothing left on the layout


def test_betting_window_closes_by_itself(sim_tables):
    host_settings.configure(betting_window_seconds=0.05)
    table = sim_tables.open_table(CASINO, TABLE, player_balance=10)
    assert sim_tables.can_I_bet(CASINO, TABLE)
    table.window_opened -= 0.06
    assert not sim_tables.can_I_bet(CASINO, TABLE)
    assert place("red", 1) == [False] and table.balance == 10
    sim_tables.bet_time_closed(CASINO, TABLE)
    assert sim_tables.can_I_bet(CASINO, TABLE)


def wait_for_outcome(casino, table):
    """The live run's wait: bet_time_closed, then can_I_bet, until both hold."""
    for _ in range(10):
        if Rotamat.bet_time_closed(casino, table) and Rotamat.can_I_bet(casino, table):
            return
    pytest.fail("the table never let bets in again")


@pytest.mark.parametrize("window", [0, 0.05])
def test_betting_window_always_lets_the_game_go_on(sim_tables, window):
    """Whatever the window, a player waiting for the next spin gets one spin
    per wait, and a player who only asks can_I_bet sees the table spin by
    itself once its window has run out."""
    host_settings.configure(betting_window_seconds=window)
    table = sim_tables.open_table(CASINO, TABLE, player_balance=10)
    for spins in range(1, 6):
        wait_for_outcome(CASINO, TABLE)
        assert table.spins == spins
    table.window_opened -= window + 0.01
    answers = [sim_tables.can_I_bet(CASINO, TABLE) for _ in range(2)]
    assert answers == [False, True] and table.spins == 6  # closed, then spun and open again
    if window == 0:
        assert place("red", 1) == [False]  # a window of 0 takes no chip after the first look


@pytest.mark.parametrize(
    "chips, stake, expected",
    [
        ((1, 5, 25, 100), 20, {5: 4}),
        ((1, 5, 25, 100), 131, {100: 1, 25: 1, 5: 1, 1: 1}),
        ((0.1, 0.5, 1), 0.7, {0.5: 1, 0.1: 2}),
        ((0.1, 0.5, 1), 2.3, {1: 2, 0.1: 3}),
        ((0.1, 0.5, 1), 0.12, {0.1: 1}),  # the remainder below the smallest chip is left out
        ((5, 25), 3, {}),
    ],
)
def test_chip_breakdown_is_greedy_from_the_largest_chip(sim_tables, chips, stake, expected):
    host_settings.configure(chips=chips)
    combination = sim_tables.find_best_combination(CASINO, TABLE, CURRENCY, stake, "v")
    assert combination == expected
    assert list(combination) == sorted(combination, reverse=True)
    assert all(type(count) is int for count in combination.values())


def test_table_facts(sim_tables, capsys):
    host_settings.configure(colour_maximum=500, light_polls=2)
    maxima = sim_tables.max_bets(CASINO, TABLE)
    assert len(maxima) >= 7 and maxima[6] == 500
    assert sim_tables.get_base_units(CASINO, TABLE, CURRENCY) == [1, 5, 25, 100]
    assert [sim_tables.is_light(CASINO, TABLE) for _ in range(4)] == [True, True, False, False]
    sim_tables.mute(CASINO, TABLE)
    assert sim_tables.get_table(CASINO, TABLE).muted
    sim_tables.speak_message()
    assert "light" in capsys.readouterr().out
    with pytest.raises(IndexError):
        sim_tables.result_check(CASINO, TABLE, 0)


def test_chips_per_currency(sim_tables):
    host_settings.configure(chips={"EUR": (1, 5), "USD": (0.5, 2)})
    assert sim_tables.get_base_units(CASINO, TABLE, "USD") == [0.5, 2]
    assert sim_tables.find_best_combination(CASINO, TABLE, "EUR", 7, "v") == {5: 1, 1: 2}
    with pytest.raises(ValueError, match="no chip of 2"):
        sim_tables.click_at_base_unit(CASINO, TABLE, "EUR", 2, 0, 0, "v")
    with pytest.raises(ValueError, match="no chips in GBP"):
        sim_tables.get_base_units(CASINO, TABLE, "GBP")


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (3725, "1:02:05"), (36000, "10:00:00")])
def test_format_time(seconds, text):
    assert Rotamat.format_time(seconds) == text


# ---- storage ----------------------------------------------------------------

RECORD = ["05/03/2025", CASINO, "Vesmira", 5, 100, 20, 120.0, "Won", "0:00:09"]


def save_run(spins, balances, record=RECORD):
    Rotamat.save_balance(spins)
    Rotamat.save_balance(balances)
    return Rotamat.save_data(record)


def test_each_run_gets_its_own_file(sim_tables, tmp_path):
    first = save_run([0, 1, 3], [100, 105, 120.0])
    first_content = open(first).read()
    second = save_run([0, 2], [100, 90])
    assert first != second and open(first).read() == first_content
    saved = json.load(open(first))
    assert saved["spins"] == [0, 1, 3] and saved["balances"] == [100, 105, 120.0]
    assert list(saved["record"].values()) == RECORD
    assert saved["record"]["result"] == "Won"
    assert sorted(os.listdir(tmp_path / "runs")) == sorted(os.path.basename(p) for p in (first, second))


def test_new_file_never_replaces_an_existing_one(sim_tables, tmp_path):
    folder = str(tmp_path / "runs")
    paths = [files.write_new(folder, "run-same", ".json", f'{{"n": {n}}}') for n in range(3)]
    assert len(set(paths)) == 3
    assert [json.load(open(p))["n"] for p in paths] == [0, 1, 2]


def test_failed_write_keeps_the_earlier_content(sim_tables, tmp_path, monkeypatch):
    Rotamat.save_balance([0, 1])
    path = storage.last_run_file
    before = open(path).read()

    def crash(*args):
        raise OSError("disk gone")

    monkeypatch.setattr(os, "replace", crash)
    with pytest.raises(OSError, match="disk gone"):
        Rotamat.save_balance([100, 99])
    assert open(path).read() == before
    assert os.listdir(tmp_path / "runs") == [os.path.basename(path)]  # no temporary file left


def test_record_of_wrong_length_is_refused(sim_tables):
    with pytest.raises(ValueError, match="nine|9 items"):
        Rotamat.save_data(RECORD[:8])


# ---- report -----------------------------------------------------------------

REPORT = (CASINO, TABLE, "player@example.com", "Lost", CURRENCY, 5, 100, 80.0, 20, "0:01:05", "Vesmira")


def test_report_is_written_to_the_outbox_as_a_real_message(sim_tables, tmp_path):
    path = Rotamat.send_email(*REPORT, from_addr="support@example.com")
    assert os.path.dirname(path) == str(tmp_path / "outbox") and path.endswith(".eml")
    with open(path, "rb") as stream:
        message = email.message_from_binary_file(stream, policy=email.policy.default)
    assert message["From"] == "support@example.com" and message["To"] == "player@example.com"
    assert "Lost" in message["Subject"] and message.get_content_type() == "text/plain"
    body = message.get_content()
    for figure in (
        "Final balance:    80.0",
        "Profit:           -20.0",
        "Base unit:        5",
        "Goal:             +20",
        "0:01:05",
    ):
        assert figure in body


def test_report_goes_over_smtp_when_configured(sim_tables, tmp_path, monkeypatch, capsys):
    sessions = []

    class FakeSMTP:
        def __init__(self, host_name, port, timeout):
            self.calls = [("connect", host_name, port)]
            sessions.append(self.calls)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.calls.append(("quit",))

        def starttls(self, context):
            # The server must prove its name with a certificate the system trusts.
            assert context.verify_mode == ssl.CERT_REQUIRED and context.check_hostname
            self.calls.append(("starttls",))

        def close(self):
            self.calls.append(("close",))

        def login(self, user, password):
            self.calls.append(("login", user, password))

        def send_message(self, message):
            self.calls.append(("send", message["To"]))

    monkeypatch.setattr(smtplib, "SMTP", FakeSMTP)
    monkeypatch.setenv("SIMHOST_SMTP_HOST", "mail.example.com")
    monkeypatch.setenv("SIMHOST_SMTP_PORT", "2525")
    monkeypatch.setenv("SIMHOST_SMTP_USER", "sender")
    monkeypatch.setenv("SIMHOST_SMTP_PASSWORD", "s3cret-value")
    assert Rotamat.send_email(*REPORT, from_addr="support@example.com") == "smtp://mail.example.com"
    assert sessions == [
        [
            ("connect", "mail.example.com", 2525),
            ("starttls",),
            ("login", "sender", "s3cret-value"),
            ("send", "player@example.com"),
            ("quit",),
        ]
    ]
    assert not (tmp_path / "outbox").exists()
    assert "s3cret" not in capsys.readouterr().out + report.last_report


def test_header_injection_is_kept_out_of_the_headers(sim_tables, tmp_path, capsys):
    values = list(REPORT)
    values[2] = "player@example.com\nBcc: someone@example.com"
    assert Rotamat.send_email(*values, from_addr="support@example.com") is None
    (kept,) = (tmp_path / "outbox").iterdir()
    with open(kept, "rb") as stream:
        message = email.message_from_binary_file(stream, policy=email.policy.default)
    assert message["Bcc"] is None and message["To"] is None
    assert "the recipient" in report.last_report_error and str(kept) in report.last_report_error
    assert capsys.readouterr().err.count("\n") == 1


# ---- wheel and settings -----------------------------------------------------


def test_wheel_is_seedable_and_uniform():
    Percentages.seed(11)
    first = [Percentages.spin_wheel() for _ in range(50)]
    Percentages.seed(11)
    assert [Percentages.spin_wheel() for _ in range(50)] == first
    counts = Counter(Percentages.spin_wheel() for _ in range(37000))
    assert set(counts) == set(range(37))
    # Chi-square with 36 degrees of freedom; 90 is beyond its 0.9999999 quantile.
    assert sum((c - 1000) ** 2 / 1000 for c in counts.values()) < 90


def test_settings_from_environment(monkeypatch):
    host_settings.reset()
    monkeypatch.setenv("SIMHOST_CHIPS", "0.5, 1,5")
    monkeypatch.setenv("SIMHOST_SPIN_SECONDS", "0.25")
    assert host_settings.get("chips") == (0.5, 1, 5) and host_settings.get("spin_seconds") == 0.25
    host_settings.configure(spin_seconds=1.0)
    assert host_settings.get("spin_seconds") == 1.0
    host_settings.configure(spin_seconds=None)
    assert host_settings.get("spin_seconds") == 0.25
    monkeypatch.setenv("SIMHOST_SMTP_PORT", "secret-ish")
    with pytest.raises(ValueError) as info:
        host_settings.get("smtp_port")
    assert "secret-ish" not in str(info.value)
    with pytest.raises(TypeError):
        host_settings.configure(no_such_setting=1)


# ---- window -----------------------------------------------------------------


@pytest.mark.alone
def test_live_stats_window_draws_and_closes_itself(sim_tables, tmp_path):
    snapshot = tmp_path / "window.png"
    host_settings.configure(graph_close_after=0.2, graph_snapshot=str(snapshot))
    window = Live_Graph.LiveGraph("Live Stats", "Vesmira", str(tmp_path / "missing.ico"), 100)
    assert window.root.title() == "Live Stats"
    spins, balances = [0], [100]
    for x, balance in enumerate([105, 95, 115, 120], start=1):
        spins.append(x)
        balances.append(balance)
        window.update_graph("Vesmira", spins, balances, 5)
        window.keep_alive()
    window.run()
    assert window.closed and window.snapshot_path == str(snapshot)
    from PIL import Image

    image = Image.open(snapshot).convert("RGB")
    colours = {colour: count for count, colour in image.getcolors(maxcolors=1 << 20)}
    assert len(colours) >= wine_gaps.LEAST_COLOURS_OF_A_DRAWN_WINDOW  # text, axes and the graph, not a blank window
    green = sum(n for (r, g, b), n in colours.items() if g > 150 and r < 100 and b < 150)
    assert green > 200  # the balance line is drawn
    window.update_graph("Vesmira", spins, balances, 0)  # calls after closing do nothing
    window.keep_alive()
    window.run()
