"""Reference and memory leak checks: every exported function called thousands
of times, on its success and error paths (argument-binding errors and host
exceptions included), with the interpreter's allocated blocks and the
reference counts of the arguments and of the module's objects watched."""

import gc
import sys
from decimal import Decimal

import pytest

import Vesmira
from testkit.helpers import growth, swallow
from testkit.live_fakes import FakeHost
from testkit.odd_values import RaisingEq

LOOPS = 4000


BIG = 10**40
WL = ["L", "W", "W"]
DEC = Decimal(17)

CASES = {
    "get_color int": swallow(Vesmira.get_color, 17),
    "get_color big int": swallow(Vesmira.get_color, BIG),
    "get_color Decimal": swallow(Vesmira.get_color, DEC),
    "get_color raising __eq__": swallow(Vesmira.get_color, RaisingEq()),
    "bet_amount_per_step": swallow(Vesmira.bet_amount_per_step, 7),
    "bet_amount_per_step Decimal": swallow(Vesmira.bet_amount_per_step, DEC),
    "can_I_reset": swallow(Vesmira.can_I_reset, 5, WL),
    "can_I_reset keywords": swallow(Vesmira.can_I_reset, step=5, results_wl=WL),
    "can_I_reset IndexError": swallow(Vesmira.can_I_reset, 2, []),
    "can_I_reset TypeError": swallow(Vesmira.can_I_reset, "3", WL),
    "binding: missing": swallow(Vesmira.can_I_reset, 1, result_wl=WL),
    "binding: unexpected": swallow(Vesmira.can_I_reset, 1, WL, colour=DEC),
    "binding: multiple values": swallow(Vesmira.can_I_reset, 1, WL, step=DEC),
    "binding: non-string keyword": swallow(lambda: Vesmira.can_I_reset(1, WL, **{1: DEC})),
    "binding: too many": swallow(Vesmira.Vesmira_Simulator, 1, 2, 3, 4, 5),
}


@pytest.fixture(scope="module")
def data_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("data")
    files = {"good": '{"a": [1, 2.5, "x"]}', "empty": "", "bad": "{oops"}
    for name, text in files.items():
        (folder / f"{name}.json").write_text(text)
    return folder


def assert_no_growth(call, watched=(), settle=lambda: None, loops=LOOPS):
    """A leak of even one object per call would show as `loops` blocks."""
    counts = [sys.getrefcount(obj) for obj in watched]
    grown = growth(call, loops)
    # The interpreter's caches still move a little on a busy machine; a leak
    # would be at least one block per call.
    assert grown < loops // 4, f"{grown} blocks more after {loops} calls"
    settle()  # drop what the fakes still hold of the last call
    assert [sys.getrefcount(obj) for obj in watched] == counts


@pytest.mark.parametrize("name", list(CASES))
def test_pure_functions(name):
    assert_no_growth(CASES[name], watched=[BIG, WL, DEC])


@pytest.mark.parametrize("name", ["good", "empty", "bad", "missing"])
def test_data_reader(data_files, name):
    path = str(data_files / f"{name}.json")
    assert_no_growth(swallow(Vesmira.read_data_from_file, path), watched=[path])


def test_installer_paths(tmp_path, monkeypatch):
    import Add_strategy_Vesmira

    # Its messages go nowhere: a capture buffer would grow with them.
    monkeypatch.setattr(Add_strategy_Vesmira, "print", lambda *args: None, raising=False)
    page = tmp_path / "index.html"
    page.write_text("no anchor\n")
    path = str(page)
    for call in (
        swallow(Add_strategy_Vesmira.add_code_after_line, path, "x", "anchor"),
        swallow(Add_strategy_Vesmira.add_code_after_line, path + ".missing", "x", "anchor"),
        swallow(Add_strategy_Vesmira.add_code_after_line, path, "x"),
    ):
        assert_no_growth(call, watched=[path])


def test_installer_writing_page(tmp_path):
    import Add_strategy_Vesmira

    page = tmp_path / "index.html"
    path, code, anchor = str(page), "line" + "\n", "anc" + "hor"

    def write_once():
        page.write_text("anchor\n")
        Add_strategy_Vesmira.add_code_after_line(path, code, anchor)

    # Each write goes through the file system's own caches as well (temporary
    # names, descriptors), whose tables grow and settle over the first few
    # thousand writes; a leaked line list or text would show one block or
    # more per write, and in the reference counts.
    counts = [sys.getrefcount(obj) for obj in (path, code, anchor)]
    for _ in range(1500):
        write_once()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(1000):
        write_once()
    gc.collect()
    assert sys.getallocatedblocks() - before < 1000
    assert [sys.getrefcount(obj) for obj in (path, code, anchor)] == counts


def live_host(monkeypatch, spins):
    host = FakeHost(monkeypatch)
    rotamat = host.rotamat
    watched = [Vesmira.time, Vesmira.pyautogui, Vesmira.Live_Graph, rotamat]

    def reset():
        host.log.clear()
        rotamat.history = [17, 32]
        rotamat.spins = list(spins)
        rotamat.saved.clear()
        for graph in host.live_graph.windows:
            graph.lists.clear()
        host.live_graph.windows.clear()

    return reset, watched


@pytest.mark.parametrize(
    "spins, live_stats",
    [
        (["W", "L", "L", "W", 0, "W"] + ["W"] * 20, True),  # runs to its goal
        (["L", "L"], False),  # the table fails mid-run
    ],
)
def test_live_run(monkeypatch, spins, live_stats):
    reset, watched = live_host(monkeypatch, spins)
    arguments = ("Casino", "Table", "EUR", 1, 100, 5, 20, None, "to@example.com", "v", live_stats)

    def call():
        reset()
        swallow(Vesmira.Vesmira_Strategy, *arguments)()

    assert_no_growth(call, watched=watched + list(arguments), settle=reset, loops=2000)


def test_colour_plan_with_zeros(monkeypatch):
    reset, watched = live_host(monkeypatch, [0, 21, 5])
    arguments = ("Casino", "Table", "EUR", 100, 100, "v")

    def call():
        reset()
        swallow(Vesmira.colors_bet, *arguments)()

    assert_no_growth(call, watched=watched + list(arguments), settle=reset)
