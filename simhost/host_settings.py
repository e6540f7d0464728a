"""Settings of the simulated host: read from environment variables, or set by
`configure(...)` (the demo and the tests call it).

Every value has a default that makes the simulated table run fast and write
its files under the current folder. SMTP credentials come only from the
environment and are never printed.

A value that cannot be used (not a number, a number that is not finite, a
negative time, a chip that is not a positive whole number of cents, a yes/no
setting that is neither) raises ValueError naming the variable, without
repeating the value: it may be a secret set by mistake.
"""
import math
import os


def _number(text):
    """Text -> int, or float when it has a fraction or an exponent."""
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        value = float(text)
    if not math.isfinite(value):
        raise ValueError("not a finite number")
    return value


def _at_least_zero(text):
    value = _number(text)
    if value < 0:
        raise ValueError("negative")
    return value


def _above_zero(text):
    value = _number(text)
    if not value > 0:
        raise ValueError("not above zero")
    return value


def _count(text):
    value = int(text.strip())
    if value < 0:
        raise ValueError("negative")
    return value


def _port(text):
    value = int(text.strip())
    if not 1 <= value <= 65535:
        raise ValueError("not a port number")
    return value


TRUE_WORDS = ("1", "true", "yes", "on")
FALSE_WORDS = ("0", "false", "no", "off")


def parse_yes_no(text):
    word = text.strip().lower()
    if word in TRUE_WORDS:
        return True
    if word in FALSE_WORDS:
        return False
    raise ValueError("neither yes nor no")


def is_whole_cents(value):
    """True for a finite amount with at most two decimals as written (0.1 is
    ten cents although the float is not exactly a tenth): rounding to the
    cent gives the very same number."""
    return isinstance(value, int) or (math.isfinite(value) and round(value, 2) == value)


def _chip(text):
    value = _above_zero(text)
    if not is_whole_cents(value):
        raise ValueError("not whole cents")
    return value


def _chips(text):
    return tuple(_chip(part) for part in text.split(","))


# name -> (environment variable, default, parser, meaning for --help)
_SPEC = {
    "seed": ("SIMHOST_SEED", None, int, "seed of the tables' wheels and the simulation wheel (none: random)"),
    "data_dir": ("SIMHOST_DATA_DIR", "runs", str, "folder of the run files"),
    "outbox_dir": ("SIMHOST_OUTBOX_DIR", "outbox", str,
                   "folder of the report e-mails when no SMTP host is set, and of those not sent"),
    "smtp_host": ("SIMHOST_SMTP_HOST", None, str, "send the report over SMTP to this host instead"),
    # None: the usual port of the connection (465 with TLS from the start,
    # else 587).
    "smtp_port": ("SIMHOST_SMTP_PORT", None, _port, "SMTP port (none: 587, or 465 with SIMHOST_SMTP_SSL)"),
    "smtp_user": ("SIMHOST_SMTP_USER", None, str, "SMTP login name"),
    "smtp_password": ("SIMHOST_SMTP_PASSWORD", None, str, "SMTP password (never printed)"),
    "smtp_starttls": ("SIMHOST_SMTP_STARTTLS", True, parse_yes_no, "STARTTLS before the login (yes/no)"),
    # TLS from the first byte; None: only on port 465.
    "smtp_ssl": ("SIMHOST_SMTP_SSL", None, parse_yes_no,
                 "TLS from the first byte instead of STARTTLS (yes/no; none: on port 465 only)"),
    # Scaled table timing: seconds from "no more bets" to the result, and an
    # optional betting window that closes by itself (None: open until the
    # player's client asks to close it).
    "spin_seconds": ("SIMHOST_SPIN_SECONDS", 0.02, _at_least_zero, "seconds from 'no more bets' to the result"),
    "betting_window_seconds": ("SIMHOST_BETTING_WINDOW_SECONDS", None, _at_least_zero,
                               "seconds after which betting closes by itself (none: when the player closes it)"),
    "player_balance": ("SIMHOST_PLAYER_BALANCE", 1000, _at_least_zero,
                       "the player's money at a table opened without one"),
    "chips": ("SIMHOST_CHIPS", (0.1, 0.5, 1, 5, 25, 100), _chips, "the tables' chips, whole cents above 0"),
    "colour_maximum": ("SIMHOST_COLOUR_MAXIMUM", 5000, _above_zero, "the tables' maximum stake on red or black"),
    "light_polls": ("SIMHOST_LIGHT_POLLS", 0, _count,
                    "how many times a table answers that it is light before it turns dark"),
    "history_length": ("SIMHOST_HISTORY_LENGTH", 12, _count, "numbers a table shows when it opens"),
    # Live Stats window: close by itself this many seconds after `run()`
    # (None: stay open until the user closes it), and an optional path for
    # a screenshot taken just before it closes: a PNG file, or a folder
    # (ending in a path separator, or existing) where the screenshot is
    # named after the run's data file.
    "graph_close_after": ("SIMHOST_GRAPH_CLOSE_AFTER", None, _at_least_zero,
                          "seconds after the run when the Live Stats window closes itself (none: stays open)"),
    "graph_snapshot": ("SIMHOST_GRAPH_SNAPSHOT", None, str,
                       "screenshot of the Live Stats window before it closes: an image path, or a folder "
                       "(ending in /) where it is named after the run"),
}

_overrides = {}


def variable(name):
    """The environment variable of a setting."""
    return _SPEC[name][0]


def described():
    """(name, environment variable, default, meaning) of every setting."""
    return [(name, variable_name, default, meaning) for name, (variable_name, default, _, meaning) in _SPEC.items()]


def format_value(value):
    """A setting's value as it would be written in its variable."""
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, (tuple, list)):
        return ",".join(map(str, value))
    return str(value)


def from_environment(name):
    """The setting's value as the environment gives it, or None when the
    variable is unset or empty."""
    variable_name, _, parse, _ = _SPEC[name]
    text = os.environ.get(variable_name)
    if text is None or text == "":
        return None
    try:
        return parse(text)
    except ValueError:
        raise ValueError(f"environment variable {variable_name} has an unusable value") from None


def get(name):
    """The current value of one setting: set by configure, else from the
    environment, else the default."""
    if name in _overrides:
        return _overrides[name]
    value = from_environment(name)
    return _SPEC[name][1] if value is None else value


def check():
    """Reads every setting from the environment once, so that a bad value
    stops a command before it starts work (ValueError naming the variable)."""
    for name in _SPEC:
        from_environment(name)


def configure(**settings):
    """Set settings for this process; a value of None restores the default.
    Unknown names raise TypeError."""
    for name, value in settings.items():
        if name not in _SPEC:
            raise TypeError(f"unknown host setting {name!r}")
        if value is None:
            _overrides.pop(name, None)
        else:
            _overrides[name] = value


def reset():
    """Forget every setting made by configure."""
    _overrides.clear()
