"""Settings of the simulated host: read from environment variables, or set by
`configure(...)` (the demo and the tests call it).

Every value has a default that makes the simulated table run fast and write
its files under the current folder. SMTP credentials come only from the
environment and are never printed.
"""
import os

# name -> (environment variable, default, parser)
_SPEC = {
    "seed": ("SIMHOST_SEED", None, int),
    "data_dir": ("SIMHOST_DATA_DIR", "runs", str),
    "outbox_dir": ("SIMHOST_OUTBOX_DIR", "outbox", str),
    "smtp_host": ("SIMHOST_SMTP_HOST", None, str),
    "smtp_port": ("SIMHOST_SMTP_PORT", 587, int),
    "smtp_user": ("SIMHOST_SMTP_USER", None, str),
    "smtp_password": ("SIMHOST_SMTP_PASSWORD", None, str),
    "smtp_starttls": ("SIMHOST_SMTP_STARTTLS", True, lambda text: text.strip().lower() not in ("0", "false", "no")),
    # Scaled table timing: seconds from "no more bets" to the result, and an
    # optional betting window that closes by itself (None: open until the
    # player's client asks to close it).
    "spin_seconds": ("SIMHOST_SPIN_SECONDS", 0.02, float),
    "betting_window_seconds": ("SIMHOST_BETTING_WINDOW_SECONDS", None, float),
    "player_balance": ("SIMHOST_PLAYER_BALANCE", 1000, float),
    "chips": ("SIMHOST_CHIPS", (0.1, 0.5, 1, 5, 25, 100), lambda text: tuple(_number(t) for t in text.split(","))),
    "colour_maximum": ("SIMHOST_COLOUR_MAXIMUM", 5000, float),
    # How many times `is_light` answers true before the table turns dark.
    "light_polls": ("SIMHOST_LIGHT_POLLS", 0, int),
    "history_length": ("SIMHOST_HISTORY_LENGTH", 12, int),
    # Live Stats window: close by itself this many seconds after `run()`
    # (None: stay open until the user closes it), and an optional PNG path
    # for a screenshot taken just before it closes.
    "graph_close_after": ("SIMHOST_GRAPH_CLOSE_AFTER", None, float),
    "graph_snapshot": ("SIMHOST_GRAPH_SNAPSHOT", None, str),
}

_overrides = {}


def _number(text):
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        return float(text)


def get(name):
    """The current value of one setting: set by configure, else from the
    environment, else the default."""
    if name in _overrides:
        return _overrides[name]
    variable, default, parse = _SPEC[name]
    text = os.environ.get(variable)
    if text is None or text == "":
        return default
    try:
        return parse(text)
    except ValueError:
        raise ValueError(f"environment variable {variable} has an unusable value") from None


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
