"""The run report e-mail shared by the hosts: composed from the run's
values, sent over SMTP when an SMTP host is set (settings), else written as
an .eml file to the outbox folder, named after the run's file.

A report that cannot be sent, for whatever reason (an address that is not
one, a server that cannot be reached or refuses it), is not lost: it is
kept in the outbox, and one line on standard error says why.
"""

import smtplib
import ssl
import sys
from email.errors import HeaderParseError
from email.headerregistry import Address
from email.message import EmailMessage
from email.utils import formatdate, make_msgid

from hostkit import settings, storage
from hostkit.files import write_new

last_report = None  # path of the .eml written last, or "smtp://host" when sent
last_report_error = None  # one line on why the last report was not sent, else None


def parse_address(text):
    """One address such as player@example.com, nothing around it, as the
    message header writes it: an international domain in its ASCII form.
    ValueError when the text is not one such address (a name part outside
    ASCII needs a mail system this report does not ask for)."""
    if not isinstance(text, str) or not text.isprintable():
        raise ValueError("not one e-mail address")
    try:
        address = Address(addr_spec=text)
    except (ValueError, HeaderParseError, IndexError):
        raise ValueError("not one e-mail address") from None
    if not (address.username and address.domain) or address.addr_spec != text or not address.username.isascii():
        raise ValueError("not one e-mail address")
    try:
        domain = settings.host_name(address.domain)
    except ValueError:
        raise ValueError("not one e-mail address (its domain is not a host name)") from None
    return Address(username=address.username, domain=domain).addr_spec


def _address(text, role):
    try:
        return parse_address(text)
    except ValueError as error:
        raise ValueError(f"the {role} {text!r} is {error}") from None


def compose_report(
    casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy, from_addr
):
    message = EmailMessage()
    message["Subject"] = " ".join(f"{strategy} run at {casino} ({table}): {result}".split())
    message["From"] = from_addr
    message["To"] = to_addr
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="rotamat.invalid")
    message.set_content(
        _body(casino, table, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy)
    )
    return message


def _body(casino, table, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy):
    profit = round(balance - initial_balance, 2)
    return (
        f"Your {strategy} run has ended.\n"
        f"\n"
        f"Casino:           {casino}\n"
        f"Table:            {table}\n"
        f"Result:           {result}\n"
        f"Currency:         {currency}\n"
        f"Base unit:        {base_unit}\n"
        f"Starting balance: {initial_balance}\n"
        f"Goal:             {goal:+}\n"
        f"Final balance:    {balance}\n"
        f"Profit:           {profit}\n"
        f"Duration:         {total_time}\n"
    )


def _kept_copy(values, to_addr, from_addr):
    """The report as it is kept when it cannot be sent as composed: the
    addresses that are not usable left out of the headers and written in the
    text instead."""
    message = EmailMessage()
    message["Subject"] = "Run report (not sent)"
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="rotamat.invalid")
    try:
        body = _body(*values)
    except Exception:  # noqa: BLE001 - values the report cannot format are kept as they are
        body = "".join(f"{value!r}\n" for value in values)
    message.set_content(f"To: {to_addr!r}\nFrom: {from_addr!r}\n\n{body}")
    return message


def _smtp_connection(smtp_host):
    """An SMTP session whose server has proved its name with a certificate
    that the system trusts (SSL_CERT_FILE and SSL_CERT_DIR work as usual):
    TLS from the first byte when configured or on port 465, else STARTTLS
    unless switched off."""
    context = ssl.create_default_context()
    tls_on_connect = settings.get("smtp_ssl")
    port = settings.get("smtp_port")
    if tls_on_connect is None:
        tls_on_connect = port == 465
    if port is None:
        port = 465 if tls_on_connect else 587
    if tls_on_connect:
        return smtplib.SMTP_SSL(smtp_host, port, timeout=30, context=context)
    server = smtplib.SMTP(smtp_host, port, timeout=30)
    try:
        if settings.get("smtp_starttls"):
            server.starttls(context=context)
    except BaseException:
        server.close()
        raise
    return server


def _reason(error, secret):
    """One line on why sending failed, without the password."""
    if isinstance(error, settings.SettingError):
        text = str(error)
    elif isinstance(error, ssl.SSLCertVerificationError):
        text = f"the server's certificate was not accepted ({error.verify_message})"
    elif isinstance(error, smtplib.SMTPAuthenticationError):
        text = f"the server refused the login ({error.smtp_code})"
    elif isinstance(error, smtplib.SMTPNotSupportedError):
        text = "the server does not offer STARTTLS" if "STARTTLS" in str(error) else str(error)
    else:
        text = f"{type(error).__name__}: {error}"
    text = " ".join(text.split())
    return text.replace(secret, "***") if secret else text


def _not_sent(stem, message, why):
    """Keeps the report in the outbox and says why in one line."""
    global last_report, last_report_error
    kept = write_new(settings.get("outbox_dir"), stem, ".eml", message.as_string())
    last_report = None
    last_report_error = f"the run report was not sent {why}; kept in {kept}"
    print(f"Rotamat: error: {last_report_error}", file=sys.stderr, flush=True)


def send_email(
    casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy, from_addr
):
    """Composes the run report and sends it over SMTP when an SMTP host is
    configured, else writes it as an .eml file to the outbox folder.

    A report that cannot be sent is not lost: it goes to the outbox folder,
    one line on standard error says why, and `last_report_error` keeps that
    line. The live run that asked for it goes on to its end: its data is
    already stored, and the e-mail is only a notice of it."""
    global last_report, last_report_error
    last_report_error = None
    stem = storage.last_run_stem or storage.new_stem("report")
    values = (casino, table, result, currency, base_unit, initial_balance, balance, goal, total_time, strategy)
    try:
        to_addr = _address(to_addr, "recipient")
        from_addr = _address(from_addr, "sender")
        message = compose_report(
            casino,
            table,
            to_addr,
            result,
            currency,
            base_unit,
            initial_balance,
            balance,
            goal,
            total_time,
            strategy,
            from_addr,
        )
        text = message.as_string()
    except Exception as error:  # noqa: BLE001 - whatever the values, the report is kept
        why = str(error) if isinstance(error, ValueError) else _reason(error, None)
        _not_sent(stem, _kept_copy(values, to_addr, from_addr), f"(it could not be composed: {why})")
        return None
    try:
        smtp_host = settings.get("smtp_host")
        password = settings.get("smtp_password") or ""
    except settings.SettingError as error:
        _not_sent(stem, message, f"({error})")
        return None
    if not smtp_host:
        last_report = write_new(settings.get("outbox_dir"), stem, ".eml", text)
        return last_report
    try:
        with _smtp_connection(smtp_host) as server:
            user = settings.get("smtp_user")
            if user:
                server.login(user, password)
            server.send_message(message)
    except Exception as error:  # noqa: BLE001 - whatever failed, the report is kept
        _not_sent(stem, message, f"through {smtp_host}: {_reason(error, password)}")
        return None
    last_report = f"smtp://{smtp_host}"
    return last_report
