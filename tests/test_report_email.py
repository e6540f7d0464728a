"""The run report over SMTP against a real server on the loopback interface
with a certificate of a test authority: the server must prove its name with
a certificate the system trusts before the login is sent; a report that
cannot be sent is kept, the run's data file too, and the failure is one line
without the password."""

import email
import email.policy
import json
import os
import socket
import ssl

import pytest
import trustme
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

import Rotamat
from hostkit import report
from testkit.helpers import run_python, run_tool

pytestmark = pytest.mark.once

PASSWORD = "pa55-word-never-shown"
REPORT = ("Casino", "Table", "player@example.com", "Won", "EUR", 5, 100, 120, 20, "0:00:09", "Vesmira")


class Mailbox:
    """What the test server saw: logins, and messages with whether TLS was on."""

    def __init__(self):
        self.logins = []
        self.messages = []

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        self.logins.append((auth_data.login.decode(), auth_data.password.decode()))
        return AuthResult(success=True)

    async def handle_DATA(self, server, session, envelope):
        over_tls = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
        self.messages.append((envelope.content, over_tls))
        return "250 Message accepted"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    ca = trustme.CA()
    path = tmp_path_factory.mktemp("ca") / "ca.pem"
    ca.cert_pem.write_to_path(str(path))
    return ca, str(path)


@pytest.fixture
def smtp_server(authority):
    """start(name, mode): a server whose certificate is for `name`, with
    STARTTLS ("starttls"), TLS from the first byte ("tls") or no TLS at all
    ("plain"). Yields the mailbox and the port."""
    ca, _ = authority
    controllers = []

    def start(name, mode):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ca.issue_cert(name).configure_cert(context)
        mailbox = Mailbox()
        options = {"authenticator": mailbox.authenticate}
        if mode == "starttls":
            options.update(tls_context=context, require_starttls=True)
        elif mode == "tls":
            options.update(ssl_context=context, auth_require_tls=False)
        controller = Controller(mailbox, hostname="127.0.0.1", port=free_port(), **options)
        controller.start()
        controllers.append(controller)
        return mailbox, controller.port

    yield start
    for controller in controllers:
        controller.stop()


def smtp_environment(port, mode, trusted_ca=None):
    environment = {
        "SIMHOST_SMTP_HOST": "127.0.0.1",
        "SIMHOST_SMTP_PORT": str(port),
        "SIMHOST_SMTP_USER": "sender",
        "SIMHOST_SMTP_PASSWORD": PASSWORD,
    }
    if mode == "tls":
        environment["SIMHOST_SMTP_SSL"] = "yes"
    if trusted_ca:
        environment["SSL_CERT_FILE"] = trusted_ca
    return environment


def save_run():
    Rotamat.save_balance([0, 1])
    Rotamat.save_balance([100, 120])
    return Rotamat.save_data(["05/03/2025", "Casino", "Vesmira", 5, 100, 20, 120, "Won", "0:00:09"])


@pytest.mark.parametrize("mode", ["starttls", "tls"])
def test_trusted_certificate_delivers_over_tls(host_files, smtp_server, authority, monkeypatch, capsys, mode):
    mailbox, port = smtp_server("127.0.0.1", mode)
    for name, value in smtp_environment(port, mode, trusted_ca=authority[1]).items():
        monkeypatch.setenv(name, value)
    save_run()
    assert Rotamat.send_email(*REPORT, from_addr="support@example.com") == "smtp://127.0.0.1"
    assert report.last_report_error is None
    assert mailbox.logins == [("sender", PASSWORD)]
    [(content, over_tls)] = mailbox.messages
    assert over_tls
    message = email.message_from_bytes(content, policy=email.policy.default)
    assert message["To"] == "player@example.com" and "Goal:             +20" in message.get_content()
    assert not (host_files / "outbox").exists()
    assert PASSWORD not in "".join(capsys.readouterr())


@pytest.mark.parametrize(
    "name, trusted, mode, reason",
    [
        ("127.0.0.1", False, "starttls", "certificate was not accepted"),  # unknown authority
        ("127.0.0.1", False, "tls", "certificate was not accepted"),
        ("mail.other.example", True, "starttls", "certificate was not accepted"),  # trusted, for another name
        ("mail.other.example", True, "tls", "certificate was not accepted"),
        ("127.0.0.1", True, "plain", "does not offer STARTTLS"),  # no TLS: no login in clear
    ],
)
def test_failed_send_keeps_the_report_and_sends_no_login(
    host_files, smtp_server, authority, monkeypatch, capsys, name, trusted, mode, reason
):
    mailbox, port = smtp_server(name, mode)
    for variable, value in smtp_environment(port, mode, authority[1] if trusted else None).items():
        monkeypatch.setenv(variable, value)
    run_file = save_run()
    assert Rotamat.send_email(*REPORT, from_addr="support@example.com") is None
    assert mailbox.logins == [] and mailbox.messages == []
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and reason in err and PASSWORD not in err
    assert err.startswith("Rotamat: error: the run report was not sent through 127.0.0.1: ")
    assert report.last_report is None and reason in report.last_report_error
    # The run's data and the report stay, under one stem.
    assert json.load(open(run_file))["record"]["result"] == "Won"
    stem = os.path.splitext(os.path.basename(run_file))[0]
    assert os.listdir(host_files / "outbox") == [stem + ".eml"]


LIVE_RUN = """
import json
import Rotamat
from hostkit import report, storage
from hostkit import settings as host_settings
host_settings.configure(seed=4, chips=(1, 5, 25, 100), spin_seconds=0, data_dir={data!r}, outbox_dir={outbox!r})
table = Rotamat.open_table("Casino", "Table", seed=4, player_balance=100)
import Vesmira
answer = Vesmira.Vesmira_Strategy("Casino", "Table", "EUR", 5, 100, 10, 20, 1, "player@example.com", "test", False)
print(json.dumps({{"answer": answer, "run_file": storage.last_run_file, "error": report.last_report_error}}))
"""


def test_live_run_with_an_untrusted_server_ends_normally_with_its_data_kept(tmp_path, smtp_server):
    """What the product's live run sees: the report call returns, the run
    ends as usual, its data file stays, one line says why no e-mail went."""
    mailbox, port = smtp_server("127.0.0.1", "starttls")
    result = run_python(
        LIVE_RUN.format(data=str(tmp_path / "runs"), outbox=str(tmp_path / "outbox")),
        env_extra=smtp_environment(port, "starttls"),
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    run = json.loads(result.stdout.splitlines()[-1])
    assert run["answer"] is None and "certificate was not accepted" in run["error"]
    assert json.load(open(run["run_file"]))["record"]["strategy"] == "Vesmira"
    assert mailbox.logins == [] and mailbox.messages == []
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("Rotamat: error: ")
    assert PASSWORD not in result.stdout + result.stderr


def test_demo_with_an_untrusted_server_says_so_and_ends_with_status_1(tmp_path, smtp_server):
    mailbox, port = smtp_server("127.0.0.1", "starttls")
    result = run_tool(
        "demo.py",
        "--no-window",
        "--spin-seconds",
        "0",
        "--data-dir",
        str(tmp_path / "runs"),
        "--outbox",
        str(tmp_path / "outbox"),
        env_extra=dict(smtp_environment(port, "starttls"), SSL_CERT_FILE=None),
    )
    assert result.returncode == 1, result.stderr
    assert (
        "Report e-mail: NOT SENT: the run report was not sent through 127.0.0.1: the server's certificate"
        in result.stdout
    )
    assert result.stderr.splitlines()[-1] == "demo: error: run 1: its report e-mail was not sent"
    [run_file] = os.listdir(tmp_path / "runs")
    assert os.listdir(tmp_path / "outbox") == [run_file.replace(".json", ".eml")]
    assert mailbox.logins == [] and PASSWORD not in result.stdout + result.stderr
