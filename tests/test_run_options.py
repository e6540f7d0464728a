"""The options shared by the demo and the analysis command: every bad value
ends the command with status 2 and one line naming the option (or the
setting's variable), before any work."""
import os

import pytest

import analyse
import host_settings
import demo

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


@pytest.mark.parametrize("commands, argv, named, reason", [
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
    (("demo",), ["--runs", "0"], "--runs", "1 or more"),
    (("analyse",), ["--base-units", "5", "0.001"], "--base-units", "whole number of cents"),
    (("analyse",), ["--base-units", "1.005"], "--base-units", "whole number of cents"),
    (("analyse",), ["--base-units", "0"], "--base-units", "above 0"),
    (("analyse",), ["--base-units=-1"], "--base-units", "above 0"),
    (("analyse",), ["--base-units", "5", "--plot", "/no/such/folder/risk.png"], "--plot", "no folder"),
])
def test_bad_values_name_their_option(capsys, commands, argv, named, reason):
    for command in commands:
        code, err = refusal(command, argv, capsys)
        assert code == 2
        assert f"argument {named}" in err and reason in err, (command, err)
        assert "invalid" not in err                                 # no "invalid _number value"


@pytest.mark.parametrize("variable, text", [
    ("SIMHOST_SMTP_STARTTLS", "maybe"),
    ("SIMHOST_SMTP_SSL", "2"),
    ("SIMHOST_CHIPS", "1,0.005"),
    ("SIMHOST_CHIPS", "1,-5"),
    ("SIMHOST_SPIN_SECONDS", "-1"),
    ("SIMHOST_BETTING_WINDOW_SECONDS", "nan"),
    ("SIMHOST_SEED", "abc"),
    ("SIMHOST_SMTP_PORT", "70000"),
])
def test_bad_settings_name_their_variable(capsys, monkeypatch, variable, text):
    monkeypatch.setenv(variable, text)
    for command in BOTH:
        code, err = refusal(command, ["--exact-only"] if command == "analyse" else [], capsys)
        assert code == 2 and variable in err and f"={text}" not in err, err


def test_no_fitting_chip_stops_both_with_one_message(capsys, monkeypatch):
    monkeypatch.setenv("SIMHOST_CHIPS", "1,5,25,100")
    messages = []
    for command in BOTH:
        code, err = refusal(command, ["--balance", "0.5", "--goal", "10", "--max-loss", "50"], capsys)
        assert code == 2
        messages.append(err.split("error: ", 1)[1])
    assert messages[0] == messages[1] and "no chip of the simulated table (1, 5, 25, 100) fits" in messages[0]


@pytest.mark.parametrize("text, value", [
    ("1", True), ("true", True), ("Yes", True), (" on ", True),
    ("0", False), ("false", False), ("NO", False), ("off", False),
])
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
        77, str(tmp_path / "data"), str(tmp_path / "mail"), (0.5, 2), 0)
    assert demo.parse_arguments(["--seed", "3", "--data-dir", "here"]).seed == 3     # options still win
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
