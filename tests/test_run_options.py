"""The options shared by the demo and the analysis command: every bad value
ends the command with status 2 and one line naming the option (or the
setting's variable), before any work."""

import os

import pytest

from tools import analyse
from tools import demo
from hostkit import settings as host_settings
from tools import run_options
from hostkit import files

pytestmark = pytest.mark.once

BOTH = ("demo", "analyse")
COMMANDS = {"demo": demo.run, "analyse": analyse.run}


@pytest.fixture(autouse=True)
def clean_settings(monkeypatch):
    for name in list(os.environ):
        if name.startswith("SIMHOST_"):
            monkeypatch.delenv(name)
    host_settings.reset()
    yield
    host_settings.reset()


def refusal(command, argv, capsys):
    """The exit status and the one line of a refused command line."""
    with pytest.raises(SystemExit) as stop:
        COMMANDS[command](argv)
    out, err = capsys.readouterr()
    assert out == "", "work started before the options were checked"
    assert err.count("\n") == 1 and "Traceback" not in err, err
    return stop.value.code, err


@pytest.mark.parametrize(
    "commands, argv, named, reason",
    [
        (BOTH, ["--balance", "abc"], "--balance", "'abc' is not a number"),
        (BOTH, ["--balance", "-5"], "--balance", "above 0"),
        (BOTH, ["--balance", "0"], "--balance", "above 0"),
        (BOTH, ["--balance", "nan"], "--balance", "not a finite amount"),
        (BOTH, ["--balance", "inf"], "--balance", "not a finite amount"),
        (BOTH, ["--goal", "-10"], "--goal", "above 0"),
        (BOTH, ["--goal", "0"], "--goal", "above 0"),
        (BOTH, ["--max-loss", "0"], "--max-loss", "above 0"),
        (BOTH, ["--max-loss=-inf"], "--max-loss", "not a finite amount"),
        (BOTH, ["--seed", "x"], "--seed", "not a whole number"),
        (BOTH, ["--balance"], "--balance", "expected one argument"),
        (("demo",), ["--spin-seconds", "-1"], "--spin-seconds", "0 or more"),
        (("demo",), ["--window-seconds", "-1"], "--window-seconds", "0 or more"),
        (("demo",), ["--window-seconds", "nan"], "--window-seconds", "0 or more"),
        (("demo",), ["--spin-seconds", "1e300"], "--spin-seconds", "at most 86,400"),
        (("demo",), ["--runs", "0"], "--runs", "1 or more"),
        (("analyse",), ["--base-units", "5", "0.001"], "--base-units", "whole number of cents"),
        (("analyse",), ["--base-units", "1.005"], "--base-units", "whole number of cents"),
        (("analyse",), ["--base-units", "0"], "--base-units", "above 0"),
        (("analyse",), ["--base-units=-1"], "--base-units", "above 0"),
        (("analyse",), ["--base-units", "5", "--plot", "/no/such/folder/risk.png"], "--plot", "no folder"),
        (
            ("analyse",),
            ["--base-units", "5", "--plot", "risk.txt"],
            "--plot",
            "not the suffix of a file format matplotlib",
        ),
        (
            ("analyse",),
            ["--base-units", "200"],
            "--base-units",
            "200 does not fit a starting balance of 100, a goal of +20 and a loss limit of 50",
        ),
        (("analyse",), ["--base-units", "5", "1e9", "60"], "--base-units", "1000000000.0, 60 do not fit"),
        (("analyse",), ["--balance", "1000", "--goal", "0.5", "--base-units", "1"], "--base-units", "1 does not fit"),
        (
            ("analyse",),
            ["--balance", "1000000", "--goal", "1000", "--max-loss", "100000", "--base-units", "0.01"],
            "--base-units",
            "base unit 0.01: up to",
        ),
        (BOTH, ["--balance", "1e300"], "--balance", "at most 1,000,000,000,000"),
        (BOTH, ["--goal", "1000000000000.01"], "--goal", "at most 1,000,000,000,000"),
        # Whole numbers are held to the same cap as numbers with a fraction.
        (BOTH, ["--balance", "100000000000000000000", "--goal", "20.5"], "--balance", "at most 1,000,000,000,000"),
        (BOTH, ["--max-loss", "1" + "0" * 50], "--max-loss", "at most 1,000,000,000,000"),
        (BOTH, ["--goal", "1_000_000_000_001"], "--goal", "at most 1,000,000,000,000"),
        (BOTH, ["--balance", "1" * 5000], "--balance", "at most 1,000,000,000,000"),
        (("analyse",), ["--base-units", "1000000000001"], "--base-units", "at most 1,000,000,000,000"),
        (
            ("analyse",),
            [
                "--exact-only",
                "--json",
                "--balance",
                "600000000000",
                "--goal",
                "600000000000",
                "--max-loss",
                "1000",
                "--base-units",
                "1",
            ],
            "--base-units",
            "base unit 1: up to 12,000,000,020,100 states: too large",
        ),
        (("demo",), ["--to", ""], "--to", "not one e-mail address"),
        (("demo",), ["--to", "player"], "--to", "not one e-mail address"),
        (("demo",), ["--to", "a@example.com, b@example.com"], "--to", "not one e-mail address"),
        (("demo",), ["--to", "a@example.com\nBcc: b@example.com"], "--to", "not one e-mail address"),
    ],
)
def test_bad_values_name_their_option(capsys, commands, argv, named, reason):
    for command in commands:
        code, err = refusal(command, argv, capsys)
        assert code == 2
        assert f"argument {named}" in err and reason in err, (command, err)
        assert "invalid" not in err  # no "invalid _number value"


@pytest.mark.parametrize(
    "variable, text",
    [
        ("SIMHOST_SMTP_STARTTLS", "maybe"),
        ("SIMHOST_SMTP_SSL", "2"),
        ("SIMHOST_CHIPS", "1,0.005"),
        ("SIMHOST_CHIPS", "1,-5"),
        ("SIMHOST_SPIN_SECONDS", "-1"),
        ("SIMHOST_BETTING_WINDOW_SECONDS", "nan"),
        ("SIMHOST_SEED", "abc"),
        ("SIMHOST_SMTP_PORT", "70000"),
    ],
)
def test_bad_settings_name_their_variable(capsys, monkeypatch, variable, text):
    monkeypatch.setenv(variable, text)
    for command in BOTH:
        code, err = refusal(command, ["--exact-only"] if command == "analyse" else [], capsys)
        assert code == 2 and variable in err and f"={text}" not in err, err


def test_no_fitting_chip_stops_both_with_one_message(capsys, monkeypatch):
    monkeypatch.setenv("SIMHOST_CHIPS", "1,5,25,100")
    messages = []
    for command in BOTH:
        code, err = refusal(command, ["--balance", "0.5", "--goal", "10", "--max-loss", "0.5"], capsys)
        assert code == 2
        messages.append(err.split("error: ", 1)[1])
    assert messages[0] == messages[1] and "no chip of the simulated table (1, 5, 25, 100) fits" in messages[0]


def test_a_chip_too_large_for_the_exact_solver_stops_both_with_one_message(capsys, monkeypatch):
    monkeypatch.setenv("SIMHOST_CHIPS", "1,5,25,100")
    messages = []
    for command in BOTH:
        argv = ["--balance", "1000000", "--goal", "1000000", "--max-loss", "1000000"]
        code, err = refusal(command, argv + (["--exact-only"] if command == "analyse" else []), capsys)
        assert code == 2
        messages.append(err.split("error: ", 1)[1])
    assert messages[0] == messages[1] and messages[0].startswith("base unit 1: up to 40,000,")


@pytest.mark.parametrize(
    "text, value",
    [
        ("1", True),
        ("true", True),
        ("Yes", True),
        (" on ", True),
        ("0", False),
        ("false", False),
        ("NO", False),
        ("off", False),
    ],
)
def test_yes_no_settings(monkeypatch, text, value):
    monkeypatch.setenv("SIMHOST_SMTP_STARTTLS", text)
    assert host_settings.get("smtp_starttls") is value


def test_good_values_keep_their_type_and_the_environment_gives_the_defaults(monkeypatch, tmp_path):
    monkeypatch.setenv("SIMHOST_SEED", "77")
    monkeypatch.setenv("SIMHOST_DATA_DIR", str(tmp_path / "data"))
    monkeypatch.setenv("SIMHOST_OUTBOX_DIR", str(tmp_path / "mail"))
    monkeypatch.setenv("SIMHOST_CHIPS", "0.5,2")
    monkeypatch.setenv("SIMHOST_SPIN_SECONDS", "0")
    arguments = demo.parse_arguments(["--balance", "100", "--goal", "2.5", "--max-loss", "1e1"])
    assert (arguments.balance, arguments.goal, arguments.max_loss) == (100, 2.5, 10.0)
    assert type(arguments.balance) is int and type(arguments.goal) is float
    assert (arguments.seed, arguments.data_dir, arguments.outbox, arguments.chips, arguments.spin_seconds) == (
        77,
        str(tmp_path / "data"),
        str(tmp_path / "mail"),
        (0.5, 2),
        0,
    )
    assert demo.parse_arguments(["--seed", "3", "--data-dir", "here"]).seed == 3  # options still win
    assert analyse.parse_arguments(["--goal", "1", "--exact-only"]).base_units == [0.5]


def test_ctrl_c_is_one_line_and_status_130(monkeypatch, capsys):
    def interrupt(*arguments, **keywords):
        raise KeyboardInterrupt

    monkeypatch.setattr(analyse, "exact_success", interrupt)
    monkeypatch.setattr(demo.Rotamat, "open_table", interrupt)
    for command in BOTH:
        argv = ["--base-units", "5", "--exact-only"] if command == "analyse" else ["--no-window"]
        assert COMMANDS[command](argv) == 130
        assert capsys.readouterr().err == f"{command}: interrupted\n"


def test_paths_that_cannot_be_written_are_refused_and_nothing_is_left(capsys, monkeypatch, tmp_path):
    blocker = tmp_path / "a file"
    blocker.write_text("")
    cases = [
        ("demo", ["--data-dir", str(blocker / "runs")], "argument --data-dir"),
        ("demo", ["--outbox", str(blocker / "mail")], "argument --outbox"),
        ("analyse", ["--base-units", "5", "--plot", str(blocker / "risk.png")], "argument --plot"),
        ("analyse", ["--base-units", "5", "--plot", str(tmp_path)], "argument --plot"),
    ]
    for command, argv, named in cases:
        code, err = refusal(command, argv, capsys)
        assert code == 2 and named in err, err
    code, err = refusal("demo", ["--outbox", ""], capsys)
    assert code == 2 and "argument --outbox: an empty path" in err, err
    monkeypatch.setenv("SIMHOST_DATA_DIR", str(blocker / "runs"))
    code, err = refusal("demo", [], capsys)
    assert code == 2 and "error: environment variable SIMHOST_DATA_DIR: cannot write to" in err, err
    monkeypatch.delenv("SIMHOST_DATA_DIR")
    monkeypatch.setenv("SIMHOST_GRAPH_SNAPSHOT", str(blocker / "shot.png"))
    code, err = refusal("demo", [], capsys)
    assert code == 2 and "SIMHOST_GRAPH_SNAPSHOT" in err, err
    monkeypatch.setenv("SIMHOST_GRAPH_SNAPSHOT", str(tmp_path / "shot.txt"))
    code, err = refusal("demo", [], capsys)
    assert code == 2 and "not the suffix of a file format Pillow writes" in err, err
    assert [path.name for path in tmp_path.iterdir()] == ["a file"]


def test_missing_folders_are_tried_and_removed_again(tmp_path):
    arguments = demo.parse_arguments(["--data-dir", str(tmp_path / "new" / "runs"), "--outbox", str(tmp_path / "mail")])
    assert arguments.snapshots == os.path.join(str(tmp_path / "new" / "runs"), "")
    assert list(tmp_path.iterdir()) == []


def test_a_failed_write_leaves_no_half_file(tmp_path):
    target = tmp_path / "risk.png"

    def half_then_fail(temporary):
        with open(temporary, "w") as stream:
            stream.write("half")
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        files.replace_atomically(str(target), half_then_fail)
    assert list(tmp_path.iterdir()) == []
    files.replace_atomically(str(target), lambda temporary: open(temporary, "w").write("whole"))
    assert target.read_text() == "whole" and list(tmp_path.iterdir()) == [target]


def test_help_lists_every_host_setting_with_the_default_used(capsys):
    for command, own_defaults in (("demo", demo.DEMO_DEFAULTS), ("analyse", {})):
        with pytest.raises(SystemExit) as stop:
            COMMANDS[command](["--help"])
        out = capsys.readouterr().out
        assert stop.value.code == 0
        for name, variable, default, _ in host_settings.described():
            shown = host_settings.format_value(own_defaults.get(name, default))
            assert f"{variable}={shown}\n" in out, (command, variable)


def test_both_commands_share_one_default_run():
    shown = analyse.parse_arguments(["--exact-only"])
    played = demo.parse_arguments(["--no-window"])
    assert (
        (shown.balance, shown.goal, shown.max_loss)
        == (played.balance, played.goal, played.max_loss)
        == (run_options.DEFAULT_BALANCE, run_options.DEFAULT_GOAL, run_options.DEFAULT_MAX_LOSS)
    )
