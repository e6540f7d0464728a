"""The host kit's settings and report e-mail under bad input: every setting
refuses its bad values with one line naming where the value came from (its
variable, or the option standing for it), status 2, before any work; a
report that cannot be sent is kept in the outbox with one line saying why."""

import email
import email.policy
import os
import smtplib

import pytest

from tools import demo
import Rotamat
from tools import run_options
from hostkit import report, storage
from hostkit import settings as host_settings

pytestmark = pytest.mark.once

# Bad values of each setting, as they would be written in its variable or
# its option. "{file}" stands for the path of an existing file, under which
# no folder can be made.
BAD_VALUES = {
    "seed": ["abc", "1.5"],
    "data_dir": ["{file}/runs"],
    "outbox_dir": ["{file}/mail"],
    "smtp_host": ["a..b", "-mail.example.com", "mail example.com", "x" * 64 + ".example.com"],
    "smtp_port": ["0", "70000", "smtp"],
    "smtp_starttls": ["maybe"],
    "smtp_ssl": ["2"],
    "spin_seconds": ["1e300", "-1", "nan", "86400.5"],
    "betting_window_seconds": ["1e300", "-0.1", "inf"],
    "player_balance": ["-1", "1e13", "0.001", "many"],
    "chips": ["1,0.005", "1,-5", "1,,5", "1,1e13"],
    "colour_maximum": ["0", "1e13"],
    "light_polls": ["1000000000000", "-1", "1.5"],
    "history_length": ["0", "1", "1000000000"],
    "graph_close_after": ["1e300", "-1"],
    "graph_snapshot": ["{file}/shot.png", "shot.txt"],
}
# Settings that take any text: there is no bad value to refuse.
ANY_TEXT = {"smtp_user", "smtp_password"}


@pytest.fixture(autouse=True)
def clean_settings(monkeypatch):
    for name in list(os.environ):
        if name.startswith("SIMHOST_"):
            monkeypatch.delenv(name)
    monkeypatch.delenv(run_options.SENDER_VARIABLE, raising=False)
    host_settings.reset()
    yield
    host_settings.reset()


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The current folder, empty but for one file: "{file}" of the bad
    values."""
    (tmp_path / "a file").write_text("")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def refused(argv, capsys, folder):
    """The one line of a demo refused before any work (run in `folder`)."""
    with pytest.raises(SystemExit) as stop:
        demo.run(argv)
    out, err = capsys.readouterr()
    assert stop.value.code == 2
    assert out == "" and err.count("\n") == 1 and "Traceback" not in err, err
    assert sorted(path.name for path in folder.iterdir()) == ["a file"], "something was written"
    return err


def test_every_setting_has_bad_values_in_the_table():
    assert set(BAD_VALUES) | ANY_TEXT == set(host_settings.names())


@pytest.mark.parametrize("name, text", [(name, text) for name, texts in BAD_VALUES.items() for text in texts])
def test_a_bad_setting_in_the_environment_is_refused_naming_its_variable(monkeypatch, capsys, folder, name, text):
    text = text.format(file=folder / "a file")
    monkeypatch.setenv(host_settings.variable(name), text)
    err = refused([], capsys, folder)
    assert f"error: environment variable {host_settings.variable(name)}: " in err
    assert repr(text) not in err and f"={text}" not in err  # a value set by mistake may be a secret


OPTION_CASES = [
    (option, text)
    for option, (name, _) in run_options.SETTING_OPTIONS.items()
    if option in ("--seed", "--spin-seconds", "--window-seconds")
    for text in BAD_VALUES[name]
]


@pytest.mark.parametrize("option, text", OPTION_CASES)
def test_a_bad_option_is_refused_naming_it_with_its_setting_s_reason(monkeypatch, capsys, folder, option, text):
    err = refused([f"{option}={text}"], capsys, folder)
    assert f"error: argument {option}: " in err and f", not {text}" in err
    name = run_options.SETTING_OPTIONS[option][0]
    monkeypatch.setenv(host_settings.variable(name), text)
    with pytest.raises(SystemExit):
        demo.run([])
    from_environment = capsys.readouterr().err
    # One check, one reason: the same words after the source's name.
    reason = err.split(f"argument {option}: ", 1)[1].split(", not ")[0]
    assert reason in from_environment


@pytest.mark.parametrize(
    "argv, environment, named",
    [
        pytest.param(
            ["--balance", "10", "--max-loss", "50"],
            {},
            "argument --max-loss: a loss limit of 50 is more",
            id="loss limit above the balance",
        ),
        pytest.param(
            ["--balance", "100.001"],
            {},
            "argument --balance: the table keeps whole cents",
            id="balance finer than a cent",
        ),
        pytest.param(
            [],
            {"VESMIRA_SUPPORT_EMAIL": "support@example.com\nBcc: x@example.com"},
            "environment variable VESMIRA_SUPPORT_EMAIL: not one e-mail address",
            id="sender with a newline",
        ),
        pytest.param(
            [],
            {"VESMIRA_SUPPORT_EMAIL": "support"},
            "environment variable VESMIRA_SUPPORT_EMAIL",
            id="sender that is no address",
        ),
        pytest.param(["--to", "spieler@exämple..com"], {}, "argument --to", id="recipient with an empty label"),
        pytest.param(["--to", "späler@example.com"], {}, "argument --to", id="recipient name outside ASCII"),
    ],
)
def test_the_demo_refuses_what_its_table_or_report_cannot_take(monkeypatch, capsys, folder, argv, environment, named):
    for variable, value in environment.items():
        monkeypatch.setenv(variable, value)
    assert named in refused(argv, capsys, folder)


@pytest.mark.parametrize(
    "text, written",
    [
        ("player@example.com", "player@example.com"),
        ("a@exämple.com", "a@xn--exmple-cua.com"),  # an international domain, in its ASCII form
        ('"two words"@example.com', '"two words"@example.com'),
        ("a@[192.0.2.1]", None),  # refused: a literal is no host name here
    ],
)
def test_addresses_are_written_as_a_header_takes_them(text, written):
    if written is None:
        with pytest.raises(ValueError):
            report.parse_address(text)
    else:
        assert report.parse_address(text) == written


@pytest.mark.parametrize(
    "text, name",
    [
        ("mail.example.com", "mail.example.com"),
        ("MAIL.example.com.", "MAIL.example.com."),
        ("bücher.example", "xn--bcher-kva.example"),
        ("192.0.2.1", "192.0.2.1"),
        ("::1", "::1"),
    ],
)
def test_host_names_the_connection_can_use(text, name):
    assert host_settings.read("smtp_host", text) == name


# ---- a report that cannot be sent -------------------------------------------

REPORT = ("Casino", "Table", "player@example.com", "Won", "EUR", 5, 100, 120, 20, "0:00:09", "Vesmira")


class UnicodeFailingSMTP:
    """A connection that fails as the IDNA codec does on a name it cannot
    encode: not an OSError."""

    def __init__(self, *arguments, **keywords):
        raise UnicodeError("encoding with 'idna' codec failed (UnicodeError: label empty or too long)")


RECIPIENT, GOAL = 2, 8  # places of the report's values


@pytest.mark.parametrize(
    "environment, smtp, changes, from_addr, reason",
    [
        pytest.param(
            {"SIMHOST_SMTP_HOST": "a..b"},
            None,
            {},
            "support@example.com",
            "environment variable SIMHOST_SMTP_HOST: not a host name",
            id="server name refused",
        ),
        pytest.param(
            {"SIMHOST_SMTP_HOST": "mail.example.com"},
            UnicodeFailingSMTP,
            {},
            "support@example.com",
            "UnicodeError",
            id="connection failing with no OSError",
        ),
        pytest.param(
            {"SIMHOST_SMTP_PORT": "0", "SIMHOST_SMTP_HOST": "mail.example.com"},
            None,
            {},
            "support@example.com",
            "SIMHOST_SMTP_PORT",
            id="port setting refused",
        ),
        pytest.param({}, None, {}, "support@example.com\nBcc: x@example.com", "the sender", id="sender with a newline"),
        pytest.param(
            {},
            None,
            {RECIPIENT: "späler@example.com"},
            "support@example.com",
            "the recipient",
            id="recipient name outside ASCII",
        ),
        pytest.param(
            {}, None, {RECIPIENT: None}, "support@example.com", "the recipient", id="recipient that is no text"
        ),
        pytest.param(
            {},
            None,
            {GOAL: None},
            "support@example.com",
            "could not be composed",
            id="a figure the report cannot write",
        ),
    ],
)
def test_a_report_that_cannot_be_sent_is_kept_with_one_line(
    monkeypatch, capsys, tmp_path, environment, smtp, changes, from_addr, reason
):
    for variable, value in environment.items():
        monkeypatch.setenv(variable, value)
    if smtp is not None:
        monkeypatch.setattr(smtplib, "SMTP", smtp)
    host_settings.configure(data_dir=str(tmp_path / "runs"), outbox_dir=str(tmp_path / "outbox"))
    monkeypatch.setattr(storage, "last_run_stem", "run-kept")
    values = list(REPORT)
    for place, value in changes.items():
        values[place] = value
    assert Rotamat.send_email(*values, from_addr=from_addr) is None
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith("Rotamat: error: the run report was not sent") and reason in err
    assert report.last_report is None and report.last_report_error in err
    (kept,) = (tmp_path / "outbox").iterdir()
    assert kept.name == "run-kept.eml" and str(kept) in err
    with open(kept, "rb") as stream:
        message = email.message_from_binary_file(stream, policy=email.policy.default)
    assert message["Bcc"] is None and "120" in message.get_content()
