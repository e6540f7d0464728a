"""Live runs at the web table in Chromium, played by the reference host with
real mouse clicks (`make test-web`; left out of `make test`).

One table server and one browser serve the whole session. The failure
cases (a browser that does not start, a page that never becomes ready, a
table that stops answering) each end with one clear error within a time
limit, and leave no browser or server process behind.
"""

import importlib
import json
import os
import socket
import sys
import threading
import time
import types

import pyautogui
import pytest

# Skipped before the imports below, which need the web host: it is Linux's.
if sys.platform == "win32":
    pytest.skip(
        "the web host is Linux's: its browser guard uses prctl, process groups and /proc", allow_module_level=True
    )
from PIL import Image

import Vesmira
from testkit.helpers import processes_whose
from hostkit import settings as host_settings
from hostkit import storage
from tools.web_run_checks import click_report, table_events
from webhost.browser_window import BrowserError
from webtable.table_process import TableProcess, TableProcessError

pytestmark = pytest.mark.web

CASINO, TABLE, CURRENCY = "Web Casino", "European Roulette 1", "EUR"
# A betting window long enough to place a stake of a few chips, as at a
# real table, but short enough for a test.
TIMING = {"bet_seconds": 1.2, "closed_seconds": 0.3, "result_seconds": 0.2}


def load_web_host(name):
    """The reference host's module, by its name in the webhost package: the
    simulated host's module of the same name stays the one that the other
    tests import."""
    return importlib.import_module(f"webhost.{name}")


@pytest.fixture(scope="session")
def web_rotamat():
    # Loaded when a web test runs, not when the tests are collected: it sets
    # pyautogui's pause for the whole process.
    return load_web_host("Rotamat")


def browser_processes():
    """Pids of the browsers that the reference host started (their profile
    folders are named so)."""
    return processes_whose("cmdline", lambda command: b"webhost-browser-" in command)


def process_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie is gone for good once its parent reaps it.
    with open(f"/proc/{pid}/stat", encoding="ascii") as stream:
        return stream.read().split(") ")[1].startswith("Z")


@pytest.fixture(scope="session")
def web_table(web_rotamat):
    with TableProcess(seed=7, balance=1000, chips=(1, 5, 25, 100), casino=CASINO, table=TABLE, **TIMING) as server:
        table = web_rotamat.open_table(CASINO, TABLE, server.url)
        try:
            yield server, table
        finally:
            web_rotamat.close_all_tables()


@pytest.fixture
def web_host(web_rotamat, web_table, monkeypatch, tmp_path):
    monkeypatch.setattr(Vesmira, "Rotamat", web_rotamat)
    host_settings.configure(data_dir=str(tmp_path / "runs"), outbox_dir=str(tmp_path / "outbox"))
    yield web_table
    host_settings.reset()


def play(web_rotamat, server, table, base_unit, balance, goal, max_loss, live_stats=False):
    first_click = len(table.clicks)
    rounds_before = len(server.log()["rounds"])
    Vesmira.Vesmira_Strategy(
        CASINO, TABLE, CURRENCY, base_unit, balance, goal, max_loss, 1, "player@example.com", "test", live_stats
    )
    log = server.log()
    clicks = click_report(table.clicks[first_click:], table.clicks_before + first_click, log)
    with open(storage.last_run_file, encoding="utf-8") as stream:
        record = json.load(stream)["record"]
    return record, server.account(), log["rounds"][rounds_before:], clicks


@pytest.mark.parametrize("base_unit, goal, max_loss", [(5, 5, 15), (1, 3, 6), (5, 10, 20)])
def test_live_runs_agree_with_the_table(web_rotamat, web_host, base_unit, goal, max_loss):
    server, table = web_host
    balance = server.account()["balance_cents"] / 100
    record, account, rounds, clicks = play(web_rotamat, server, table, base_unit, balance, goal, max_loss)

    assert round(record["balance"], 2) == account["balance_cents"] / 100
    assert record["result"] in ("Won", "Lost")
    assert clicks["exactly_once"], clicks
    # Every bet of the run was placed in full, in its own round: nothing refused.
    assert "refused" not in clicks["kinds"] and "undo refused" not in clicks["kinds"]
    bets = [r for r in rounds if r["staked_cents"]]
    assert bets
    # Two clicks at the screen's centre before every bet, landing on no control.
    centre = [e for r in rounds for e in r["events"] if e["seq"] > table.clicks_before and e["target"] == "none"]
    assert len(centre) == 2 * len(bets)
    assert {e["kind"] for e in centre} == {"neutral"}


def test_the_live_stats_window_stays_above_the_table(web_rotamat, web_host, monkeypatch, tmp_path):
    server, table = web_host
    web_graph = load_web_host("Live_Graph")
    places = []

    class PlaceRecordingGraph(web_graph.LiveGraph):
        def keep_alive(self):
            super().keep_alive()
            root = self.root
            places.append((root.winfo_rooty(), root.winfo_height()))

    monkeypatch.setattr(Vesmira, "Live_Graph", types.SimpleNamespace(LiveGraph=PlaceRecordingGraph))
    screenshot = tmp_path / "screen.png"
    host_settings.configure(graph_close_after=0, graph_snapshot=str(screenshot))
    balance = server.account()["balance_cents"] / 100
    record, account, _, clicks = play(web_rotamat, server, table, 5, balance, 5, 15, live_stats=True)

    assert round(record["balance"], 2) == account["balance_cents"] / 100 and clicks["exactly_once"]
    page_top = table.offset[1]
    assert places and all(top + height <= page_top for top, height in places)
    # The screenshot shows the whole screen: the table and the window.
    with Image.open(screenshot) as image:
        assert image.size == tuple(pyautogui.size())


def test_a_chip_clicked_after_no_more_bets_is_refused(web_rotamat, web_host):
    server, table = web_host
    balance = server.account()["balance_cents"]
    web_rotamat.click_at_base_unit(CASINO, TABLE, CURRENCY, 1, 0, 0, "test")
    table.wait(lambda state: state["phase"] == "closed", "betting did not close", 10)
    web_rotamat.click_on_red(CASINO, TABLE)
    web_rotamat.click_at_undo(CASINO, TABLE, 0, 0)

    events = table_events(server.log())[-2:]
    assert [(e["target"], e["kind"], e.get("reason")) for e in events] == [
        ("red", "refused", "no more bets"),
        ("undo", "undo refused", "no more bets"),
    ]
    assert server.account()["balance_cents"] == balance


def test_a_table_that_stops_answering_ends_the_run_with_the_host_error(web_rotamat, web_host):
    server, _ = web_host
    pause = threading.Timer(3.0, server.pause)
    pause.start()
    started = time.monotonic()
    try:
        with pytest.raises(web_rotamat.TableNotAnswering, match="has not answered for"):
            # A goal out of reach: only the table's silence ends this run.
            Vesmira.Vesmira_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 1000, 50, 1, "player@example.com", "test", False)
        assert time.monotonic() - started < 3.0 + web_rotamat.SILENCE_SECONDS + 5
    finally:
        pause.join()
        server.resume()
    # The table answers again once its page has heard from it.
    time.sleep(1)
    web_rotamat.get_table(CASINO, TABLE).wait(lambda state: state["phase"] == "betting", "no round", 10)


@pytest.mark.parametrize("wait", ["can_I_bet", "bet_time_closed", "result_check"])
def test_each_wait_gives_up_on_a_silent_table(web_rotamat, web_host, wait):
    server, _ = web_host
    arguments = (CASINO, TABLE, 1) if wait == "result_check" else (CASINO, TABLE)
    server.pause()
    try:
        started = time.monotonic()
        with pytest.raises(web_rotamat.TableNotAnswering, match="has not answered"):
            # The page holds the last state for a moment; the waits poll on.
            while True:
                getattr(web_rotamat, wait)(*arguments)
                time.sleep(0.05)
        assert time.monotonic() - started < web_rotamat.SILENCE_SECONDS + 5
    finally:
        server.resume()


# ---- a window moved mid-run: the first misplaced click ends the run ----


def move_window(window, dx, dy):
    """Moves the browser's window on the screen; its bounds before."""
    target = window.call("Browser.getWindowForTarget")
    bounds = target["bounds"]
    window.call(
        "Browser.setWindowBounds",
        {"windowId": target["windowId"], "bounds": {"left": bounds["left"] + dx, "top": bounds["top"] + dy}},
    )
    return target["windowId"], bounds


def onto(selector, point_of):
    """The move that puts the control `selector` under the screen point
    that the host is about to click."""

    def move(table):
        x, y = point_of(table)
        control_x, control_y = table.locate(selector)
        return round(x - control_x), round(y - control_y)

    return move


CHIP_5 = '#chips [data-click=chip][data-value="5"]'
# The window moves mid-run, before the second bet's chip click or before
# one of its clicks at the screen's centre (two before every bet).
SECOND_CHIP, THIRD_CENTRE = ("chip", 2), ("none", 3)


@pytest.mark.parametrize(
    "before, move, message",
    [
        pytest.param(
            SECOND_CHIP,
            onto("#red", lambda table: table.locate(CHIP_5)),
            "meant for chip 5, landed on red",
            id="chip click lands on red",
        ),
        pytest.param(
            SECOND_CHIP,
            lambda table: (0, 40),
            "meant for chip 5, landed on no control",
            id="40 px down: chip click lands on nothing",
        ),
        pytest.param(
            SECOND_CHIP,
            lambda table: (0, 254),
            "meant for chip 5, landed on no control",
            id="254 px down: chip click lands on nothing",
        ),
        pytest.param(
            SECOND_CHIP,
            lambda table: (1000, 0),
            "meant for chip 5, never reached the table page",
            id="far right: chip click misses the page",
        ),
        pytest.param(
            THIRD_CENTRE,
            onto("#black", lambda table: (pyautogui.size()[0] / 2, pyautogui.size()[1] / 2)),
            "meant for no control, landed on black",
            id="screen's centre lands on black",
        ),
    ],
)
def test_a_misplaced_click_ends_the_run_before_the_next_click(
    web_rotamat, web_host, monkeypatch, before, move, message
):
    server, table = web_host
    first = len(table.clicks)
    moved = {}
    click = pyautogui.click

    def click_after_moving_the_window(*arguments, **keywords):
        # The host notes what a click is meant for just before making it.
        targets = [target for target, _, _ in table.clicks[first:]]
        if not moved and targets[-1] == before[0] and targets.count(before[0]) == before[1]:
            moved["window"] = move_window(table.window, *move(table))
            moved["at"] = len(targets)
            time.sleep(0.3)  # until the window is at its new place
        click(*arguments, **keywords)

    monkeypatch.setattr(pyautogui, "click", click_after_moving_the_window)
    balance = server.account()["balance_cents"] / 100
    try:
        with pytest.raises(web_rotamat.MisplacedClick, match=message):
            # A goal out of reach: only the misplaced click ends this run.
            Vesmira.Vesmira_Strategy(
                CASINO, TABLE, CURRENCY, 5, balance, 1000, 500, 1, "player@example.com", "test", False
            )
        assert moved and len(table.clicks) - first == moved["at"]
        time.sleep(0.5)
        # Nothing clicked after the misplaced click: the page saw no other.
        assert table.state()["clicksSent"] == table.clicks_before + len(table.clicks)
    finally:
        monkeypatch.setattr(pyautogui, "click", click)
        if moved:
            window_id, bounds = moved["window"]
            table.window.call(
                "Browser.setWindowBounds",
                {"windowId": window_id, "bounds": {"left": bounds["left"], "top": bounds["top"]}},
            )
            time.sleep(0.3)


# ---- bad input: one clear error within a time limit, nothing left running ----


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize(
    "browser, url, message",
    [
        ("/nonexistent/chromium", None, "did not start: No such file"),
        ("/bin/false", None, "ended at start with status 1"),
        ("chromium", "closed", "did not become ready within 3 s"),
    ],
)
def test_a_browser_or_page_that_fails_gives_one_clear_error(web_rotamat, browser, url, message):
    before = browser_processes()
    with TableProcess(**TIMING) as server:
        address = f"http://127.0.0.1:{closed_port()}/" if url == "closed" else server.url
        started = time.monotonic()
        with pytest.raises(BrowserError, match=message):
            web_rotamat.open_table("Failing Casino", TABLE, address, browser=browser, ready_timeout=3)
        assert time.monotonic() - started < 15
        assert ("Failing Casino", TABLE) not in web_rotamat._tables
    assert browser_processes() <= before
    assert process_gone(server.pid)


def test_a_table_server_that_cannot_start_says_why():
    with pytest.raises(TableProcessError, match="(?s)ended at start.*--chips"):
        TableProcess(chips="0.001")


def test_the_server_and_the_browser_end_with_the_session_objects(web_rotamat):
    before = browser_processes()
    with TableProcess(**TIMING) as server:
        web_rotamat.open_table("Short Casino", TABLE, server.url)
        started = browser_processes() - before
        assert started
        web_rotamat.close_table("Short Casino", TABLE)
    assert not browser_processes() & started
    assert process_gone(server.pid)
