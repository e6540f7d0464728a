"""The hosts' settings: read from environment variables, or set by
`configure(...)` (the demos and the tests call it).

Every setting has a default that makes the simulated table run fast and
write its files under the current folder, and a range of its own: times
within a day, amounts within MAX_AMOUNT, a history and light polls within
what a table keeps. The same check reads a value from its variable and from
a command's option (`parse`), so both refuse the same values with the same
reason, and each refusal names where the value came from.

A refused environment value is not repeated in the message: it may be a
secret set by mistake.
"""

import ipaddress
import math
import os
import re

from roulette import is_whole_cents

# The largest amount a setting or a command takes. A run's balances stay
# below ten times it, under 2**45, where neighbouring floats are less than
# half a cent apart: every whole number of cents keeps a float of its own and
# round(x, 2) gives it back. Above that, a goal or a stake can vanish in the
# sum.
MAX_AMOUNT = 10**12

# The longest wait a setting or a command takes (a day): far below what a
# sleep or the window's timer can hold, which fail on a longer one in the
# middle of a run.
MAX_SECONDS = 24 * 60 * 60

HISTORY_KEPT = 500  # numbers a simulated table keeps in its history
# The live run reads the two newest numbers of the history.
MIN_HISTORY = 2
# Times a simulated table answers that it is light before it turns dark:
# the strategy polls it without a pause, so this stays small.
MAX_LIGHT_POLLS = 1000


class SettingError(ValueError):
    """A setting's value that cannot be used; the message names its source
    (the variable or the option) and says why."""


def _number(text):
    """Text -> int, or float when it has a fraction or an exponent."""
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise ValueError("not a number") from None
    if not math.isfinite(value):
        raise ValueError("not a finite number")
    return value


def whole_number(text):
    try:
        return int(text.strip())
    except ValueError:
        raise ValueError("not a whole number") from None


def seconds(text):
    """A time from 0 to a day, as a float."""
    try:
        value = float(text)
    except ValueError:
        raise ValueError("not a number of seconds") from None
    if not (math.isfinite(value) and 0 <= value <= MAX_SECONDS):
        raise ValueError(f"must be a number of seconds, 0 or more and at most {MAX_SECONDS:,} (a day)")
    return value


def _money(text, lowest_allowed):
    value = _number(text)
    if lowest_allowed == 0 and value < 0:
        raise ValueError("must be 0 or more")
    if lowest_allowed != 0 and not value > 0:
        raise ValueError("must be above 0")
    if value > MAX_AMOUNT:
        raise ValueError(f"must be at most {MAX_AMOUNT:,}")
    if not is_whole_cents(value):
        raise ValueError("must be a whole number of cents (at most two decimals)")
    return value


def balance(text):
    return _money(text, 0)


def amount_above_zero(text):
    return _money(text, 1)


def chips(text):
    return tuple(amount_above_zero(part) for part in text.split(","))


def _counted(lowest, highest):
    def parse(text):
        value = whole_number(text)
        if not lowest <= value <= highest:
            raise ValueError(f"must be a whole number from {lowest} to {highest:,}")
        return value

    return parse


def path(text):
    if "\0" in text:
        raise ValueError("a path holds no NUL character")
    return text


def text(value):
    return value


_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)\Z")


def host_name(text):
    """A host name (international names as their ASCII form) or an IP
    address; the name as a connection or an address writes it."""
    name = text.strip()
    try:
        ipaddress.ip_address(name)
        return name
    except ValueError:
        pass
    try:
        ascii_name = name.encode("idna").decode("ascii")
    except UnicodeError:
        ascii_name = None
    if (
        ascii_name is None
        or len(ascii_name) > 253
        or not all(_LABEL.match(label) for label in ascii_name.removesuffix(".").split("."))
    ):
        raise ValueError("not a host name")
    return ascii_name


TRUE_WORDS = ("1", "true", "yes", "on")
FALSE_WORDS = ("0", "false", "no", "off")


def yes_no(text):
    word = text.strip().lower()
    if word in TRUE_WORDS:
        return True
    if word in FALSE_WORDS:
        return False
    raise ValueError("neither yes nor no")


def port(text):
    return _counted(1, 65535)(text)


# name -> (environment variable, default, parser, meaning for --help)
_ALL = {
    "seed": ("SIMHOST_SEED", None, whole_number, "seed of the tables' wheels and the simulation wheel (none: random)"),
    "data_dir": ("SIMHOST_DATA_DIR", "runs", path, "folder of the run files"),
    "outbox_dir": (
        "SIMHOST_OUTBOX_DIR",
        "outbox",
        path,
        "folder of the report e-mails when no SMTP host is set, and of those not sent",
    ),
    "smtp_host": ("SIMHOST_SMTP_HOST", None, host_name, "send the report over SMTP to this host instead"),
    # None: the usual port of the connection (465 with TLS from the start,
    # else 587).
    "smtp_port": ("SIMHOST_SMTP_PORT", None, port, "SMTP port (none: 587, or 465 with SIMHOST_SMTP_SSL)"),
    "smtp_user": ("SIMHOST_SMTP_USER", None, text, "SMTP login name"),
    "smtp_password": ("SIMHOST_SMTP_PASSWORD", None, text, "SMTP password (never printed)"),
    "smtp_starttls": ("SIMHOST_SMTP_STARTTLS", True, yes_no, "STARTTLS before the login (yes/no)"),
    # TLS from the first byte; None: only on port 465.
    "smtp_ssl": (
        "SIMHOST_SMTP_SSL",
        None,
        yes_no,
        "TLS from the first byte instead of STARTTLS (yes/no; none: on port 465 only)",
    ),
    # Scaled table timing: seconds from "no more bets" to the result, and an
    # optional betting window that closes by itself (None: open until the
    # player's client asks to close it).
    "spin_seconds": ("SIMHOST_SPIN_SECONDS", 0.02, seconds, "seconds from 'no more bets' to the result"),
    "betting_window_seconds": (
        "SIMHOST_BETTING_WINDOW_SECONDS",
        None,
        seconds,
        "seconds after which betting closes by itself (none: when the player closes it)",
    ),
    "player_balance": (
        "SIMHOST_PLAYER_BALANCE",
        1000,
        balance,
        "the player's money at a table opened without one (whole cents)",
    ),
    "chips": ("SIMHOST_CHIPS", (0.1, 0.5, 1, 5, 25, 100), chips, "the tables' chips, whole cents above 0"),
    "colour_maximum": ("SIMHOST_COLOUR_MAXIMUM", 5000, amount_above_zero, "the tables' maximum stake on red or black"),
    "light_polls": (
        "SIMHOST_LIGHT_POLLS",
        0,
        _counted(0, MAX_LIGHT_POLLS),
        f"how many times a table answers that it is light before it turns dark (0 to {MAX_LIGHT_POLLS:,})",
    ),
    "history_length": (
        "SIMHOST_HISTORY_LENGTH",
        12,
        _counted(MIN_HISTORY, HISTORY_KEPT),
        f"numbers a table shows when it opens ({MIN_HISTORY} to {HISTORY_KEPT})",
    ),
    # Live Stats window: close by itself this many seconds after `run()`
    # (None: stay open until the user closes it), and an optional path for
    # a screenshot taken just before it closes: a PNG file, or a folder
    # (ending in a path separator, or existing) where the screenshot is
    # named after the run's data file.
    "graph_close_after": (
        "SIMHOST_GRAPH_CLOSE_AFTER",
        None,
        seconds,
        "seconds after the run when the Live Stats window closes itself (none: stays open)",
    ),
    "graph_snapshot": (
        "SIMHOST_GRAPH_SNAPSHOT",
        None,
        path,
        "screenshot of the Live Stats window before it closes: an image path, or a folder "
        "(ending in /) where it is named after the run",
    ),
}

_overrides = {}


def names():
    return list(_ALL)


def variable(name):
    """The environment variable of a setting."""
    return _ALL[name][0]


def default(name):
    return _ALL[name][1]


def described():
    """(name, environment variable, default, meaning) of every setting."""
    return [(name, variable_name, default, meaning) for name, (variable_name, default, _, meaning) in _ALL.items()]


def format_value(value):
    """A setting's value as it would be written in its variable."""
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, (tuple, list)):
        return ",".join(map(str, value))
    return str(value)


def read(name, text):
    """The value of setting `name` written as `text`; ValueError saying why
    it cannot be used (without the value)."""
    return _ALL[name][2](text)


def source(name):
    """How a message names the environment variable of a setting."""
    return f"environment variable {variable(name)}"


def from_environment(name):
    """The setting's value as the environment gives it, or None when the
    variable is unset or empty; SettingError naming the variable when it
    cannot be used."""
    text = os.environ.get(variable(name))
    if text is None or text == "":
        return None
    try:
        return read(name, text)
    except ValueError as error:
        raise SettingError(f"{source(name)}: {error}") from None


def get(name):
    """The current value of one setting: set by configure, else from the
    environment, else the default."""
    if name in _overrides:
        return _overrides[name]
    value = from_environment(name)
    return _ALL[name][1] if value is None else value


def check():
    """Reads every setting from the environment once, so that a bad value
    stops a command before it starts work (SettingError naming the
    variable)."""
    for name in _ALL:
        from_environment(name)


def configure(**settings):
    """Set settings for this process; a value of None restores the default.
    Unknown names raise TypeError."""
    for name, value in settings.items():
        if name not in _ALL:
            raise TypeError(f"unknown host setting {name!r}")
        if value is None:
            _overrides.pop(name, None)
        else:
            _overrides[name] = value


def reset():
    """Forget every setting made by configure."""
    _overrides.clear()
