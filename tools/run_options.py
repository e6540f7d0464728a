"""Command-line options shared by the demos and the analysis command.

Every value is checked as it is read: amounts are finite numbers up to
MAX_AMOUNT, the starting balance, the goal and the loss limit are above 0,
base units are positive whole numbers of cents (as the table's chips are),
e-mail addresses are one address. An option that stands for a host setting
(the seed, the times, the folders) is read by that setting's own check
(hostkit.settings), as its environment variable is; the environment gives
its default. A bad value, or a bad host setting in the environment, ends the
command with exit status 2 and one line naming the option (or the variable)
before any work starts.
"""

import argparse
import math
import os
import textwrap
from collections.abc import Callable, Mapping, Sequence
from typing import Any, NoReturn

from tools import command_line
from tools.chain_builder import size_error
from tools.file_checks import image_format_written, writable_file, writable_folder
from hostkit import report
from hostkit import settings as host_settings
from roulette import is_whole_cents
from hostkit.settings import MAX_AMOUNT

# A number of money as the options give it: an int, or a float with a
# fraction.
Amount = int | float
# A command's own defaults of host settings, by setting name.
Defaults = Mapping[str, Any]

# One default run for both commands.
DEFAULT_BALANCE = 100
DEFAULT_GOAL = 20
DEFAULT_MAX_LOSS = 50


class OptionParser(argparse.ArgumentParser):
    """argparse with its error as one line (no usage block above it), and a
    help text that ends with the simulated host's settings.

    `setting_defaults` maps a setting's name to the default the command uses
    in place of the host's own."""

    def __init__(self, *args: Any, setting_defaults: Defaults | None = None, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.setting_defaults = setting_defaults or {}

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")

    def check_settings(self) -> None:
        """Stops on a simulated-host setting that cannot be used."""
        try:
            host_settings.check()
        except host_settings.SettingError as error:
            self.error(str(error))

    def format_help(self) -> str:
        lines = ["", "simulated host settings (environment variables, with the defaults used here):"]
        for name, variable, default, meaning in host_settings.described():
            default = self.setting_defaults.get(name, default)
            lines.append(f"  {variable}={host_settings.format_value(default)}")
            lines.append(textwrap.fill(meaning, width=79, initial_indent=" " * 6, subsequent_indent=" " * 6))
        return super().format_help() + "\n".join(lines) + "\n"


def amount(text: str) -> Amount:
    """An amount of money as written: int, or float with a fraction; at
    most MAX_AMOUNT either way."""
    value: Amount
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if math.isnan(value) or (math.isinf(value) and "inf" in text.lower()):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite amount") from None
    if abs(value) > MAX_AMOUNT:
        shown = f", not {text}" if len(text) <= 40 else f", not a number of {len(text):,} characters"
        raise argparse.ArgumentTypeError(f"must be at most {MAX_AMOUNT:,}{shown}")
    return value


def amount_above_zero(text: str) -> Amount:
    value = amount(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def base_unit(text: str) -> Amount:
    value = amount_above_zero(text)
    if not is_whole_cents(value):
        raise argparse.ArgumentTypeError(f"must be a whole number of cents (at most two decimals), not {text}")
    return value


def setting_option(name: str) -> Callable[[str], Any]:
    """The option type of host setting `name`: the setting's own check,
    with the value shown in the refusal."""

    def parse(text: str) -> Any:
        try:
            return host_settings.read(name, text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(f"{error}, not {text}") from None

    parse.__name__ = name  # argparse names the type in some of its messages
    return parse


def whole_number(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def count(text: str) -> int:
    value = whole_number(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, not {text}")
    return value


def email_address(text: str) -> str:
    """One address such as player@example.com, nothing around it; an
    international domain is written in its ASCII form."""
    try:
        return report.parse_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not one e-mail address such as player@example.com") from None


def add_amounts(
    parser: argparse.ArgumentParser,
    balance: Amount = DEFAULT_BALANCE,
    goal: Amount = DEFAULT_GOAL,
    max_loss: Amount = DEFAULT_MAX_LOSS,
) -> None:
    """The three amounts of a run, with their defaults."""
    parser.add_argument(
        "--balance",
        type=amount_above_zero,
        default=balance,
        metavar="AMOUNT",
        help=f"starting balance, above 0 (default {balance})",
    )
    parser.add_argument(
        "--goal",
        type=amount_above_zero,
        default=goal,
        metavar="AMOUNT",
        help=f"profit at which a run stops, above 0 (default {goal})",
    )
    parser.add_argument(
        "--max-loss",
        type=amount_above_zero,
        default=max_loss,
        metavar="AMOUNT",
        help=f"loss limit of a run, above 0 (default {max_loss})",
    )


def fitting_chips(chips: Sequence[Amount], balance: Amount, goal: Amount, max_loss: Amount) -> list[Amount]:
    """The chips that the optimal base unit search tries: at most the goal,
    the starting balance and the loss limit."""
    return [chip for chip in chips if chip <= goal and chip <= balance and chip <= max_loss]


def _amounts(balance: Amount, goal: Amount, max_loss: Amount) -> str:
    return f"a starting balance of {balance}, a goal of +{goal} and a loss limit of {max_loss}"


def no_fitting_chip(chips: Sequence[Amount], balance: Amount, goal: Amount, max_loss: Amount) -> str:
    """The message for amounts that no chip fits."""
    return f"no chip of the simulated table ({', '.join(map(str, chips))}) fits {_amounts(balance, goal, max_loss)}"


def unfitting_base_units(units: Sequence[Amount], balance: Amount, goal: Amount, max_loss: Amount) -> str | None:
    """The message for base units that cannot make one bet within the amounts
    (a base unit fits as a chip does), or None when all of them fit."""
    fitting = fitting_chips(units, balance, goal, max_loss)
    unfit = [unit for unit in units if unit not in fitting]
    if not unfit:
        return None
    return (
        f"{', '.join(map(str, unfit))} {'does' if len(unfit) == 1 else 'do'} not fit "
        f"{_amounts(balance, goal, max_loss)} (a base unit is at most each of them)"
    )


# The options that stand for host settings: option -> (setting, attribute).
SETTING_OPTIONS = {
    "--seed": ("seed", "seed"),
    "--window-seconds": ("graph_close_after", "window_seconds"),
    "--spin-seconds": ("spin_seconds", "spin_seconds"),
    "--bet-seconds": ("betting_window_seconds", "bet_seconds"),
    "--data-dir": ("data_dir", "data_dir"),
    "--outbox": ("outbox_dir", "outbox"),
}


def add_setting_option(
    parser: argparse.ArgumentParser, option: str, meaning: str, defaults: Defaults, default_text: str | None = None
) -> None:
    """An option that stands for a host setting: read by the setting's own
    check; unset, it takes the setting's variable, else the demo's own
    default (see settle_settings)."""
    name, attribute = SETTING_OPTIONS[option]
    shown = default_text or host_settings.format_value(defaults[name])
    parser.add_argument(
        option,
        dest=attribute,
        type=setting_option(name),
        default=None,
        help=f"{meaning} (default: {host_settings.variable(name)}, else {shown})",
    )


def settle_settings(arguments: argparse.Namespace, defaults: Defaults) -> None:
    """Gives every setting option that was not given its value from the
    environment, else the demo's default, and notes in arguments.sources
    where each value came from, for the messages of later checks."""
    arguments.sources = {}
    for option, (name, attribute) in SETTING_OPTIONS.items():
        if not hasattr(arguments, attribute):
            continue
        if getattr(arguments, attribute) is not None:
            arguments.sources[attribute] = f"argument {option}"
            continue
        value = host_settings.from_environment(name)
        if value is not None:
            arguments.sources[attribute] = host_settings.source(name)
        else:
            value = defaults[name]
            arguments.sources[attribute] = f"the default of {option}"
        setattr(arguments, attribute, value)


def add_live_run_options(
    parser: argparse.ArgumentParser, defaults: Defaults, spin_meaning: str, data_meaning: str
) -> None:
    """The options of a demo's live runs, shared by the demos at both tables;
    `defaults` holds each demo's own defaults of the host's settings."""
    add_setting_option(parser, "--seed", "seed of the table's wheel and the simulations", defaults)
    parser.add_argument("--runs", type=count, default=1, help="number of live runs, one after another (default 1)")
    parser.add_argument("--no-window", action="store_true", help="run without the Live Stats window")
    add_setting_option(parser, "--window-seconds", "how long the Live Stats window stays open after a run", defaults)
    add_setting_option(parser, "--spin-seconds", spin_meaning, defaults)
    add_setting_option(parser, "--data-dir", data_meaning, defaults, "runs/")
    add_setting_option(parser, "--outbox", "where report e-mails are written", defaults, "outbox/")
    parser.add_argument(
        "--to",
        type=email_address,
        default="player@example.com",
        help="address of the run report, one address such as player@example.com (default player@example.com)",
    )


def parse_demo_arguments(
    argv: Sequence[str] | None,
    prog: str,
    description: str,
    defaults: Defaults,
    spin_meaning: str,
    data_meaning: str,
    add_more: Callable[[OptionParser], None] | None = None,
    check_more: Callable[[OptionParser, argparse.Namespace], None] | None = None,
) -> argparse.Namespace:
    """A demo's command line: the amounts and the live runs' options, with
    the demo's own `add_more(parser)` options and `check_more(parser,
    arguments)` checks, every check done before any work."""
    parser = OptionParser(prog=prog, description=description, setting_defaults=defaults)
    parser.check_settings()
    add_amounts(parser)
    add_live_run_options(parser, defaults, spin_meaning=spin_meaning, data_meaning=data_meaning)
    if add_more:
        add_more(parser)
    arguments = parser.parse_args(argv)
    check_live_runs(parser, arguments, defaults)
    if check_more:
        check_more(parser, arguments)
    return arguments


# The sender of the run report, the strategy's own setting: read when the
# report is sent, checked before the first spin.
SENDER_VARIABLE = "VESMIRA_SUPPORT_EMAIL"


def check_live_runs(parser: argparse.ArgumentParser, arguments: argparse.Namespace, defaults: Defaults) -> None:
    """What a demo's live runs need before the first spin: every setting
    option settled, amounts that the table can hold (whole cents, a loss
    limit the player's money covers), a table chip that fits them
    (arguments.chips), a report sender that is one address, folders and
    files they can write, and a display."""
    settle_settings(arguments, defaults)
    if not is_whole_cents(arguments.balance):
        parser.error(f"argument --balance: the table keeps whole cents, not {arguments.balance}")
    if arguments.max_loss > arguments.balance:
        parser.error(
            f"argument --max-loss: a loss limit of {arguments.max_loss} is more than the player's "
            f"{arguments.balance} at the table, which refuses chips the player cannot pay"
        )
    chips = host_settings.from_environment("chips")
    arguments.chips = tuple(defaults["chips"] if chips is None else chips)
    fitting = fitting_chips(arguments.chips, arguments.balance, arguments.goal, arguments.max_loss)
    if not fitting:
        parser.error(no_fitting_chip(arguments.chips, arguments.balance, arguments.goal, arguments.max_loss))
    # The base unit search plays every fitting chip, and the demo then
    # solves the chosen one exactly: a chip the exact solver refuses would
    # only be found after the search, which takes as long as the chain is
    # large.
    for chip in fitting:
        too_large = size_error(chip, arguments.balance, arguments.goal, arguments.max_loss)
        if too_large:
            parser.error(f"base unit {chip}: {too_large}")
    sender = os.environ.get(SENDER_VARIABLE)
    if sender:
        try:
            report.parse_address(sender)
        except ValueError:
            parser.error(f"environment variable {SENDER_VARIABLE}: not one e-mail address such as support@example.com")
    check_run_paths(parser, arguments)
    check_display(parser, "")


def check_run_paths(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> None:
    """Every file and folder a demo's live runs will write, tried before the
    first spin: the data folder and the outbox and, with the window, the
    screenshot (the environment's path or folder, else the data folder).
    Sets arguments.snapshots (None without the window)."""
    for attribute in ("data_dir", "outbox"):
        problem = writable_folder(getattr(arguments, attribute))
        if problem:
            parser.error(f"{arguments.sources[attribute]}: {problem}")
    arguments.snapshots = None
    if arguments.no_window:
        return
    snapshots = host_settings.from_environment("graph_snapshot")
    if snapshots is None:
        arguments.snapshots = os.path.join(arguments.data_dir, "")
        return
    if snapshots.endswith(("/", os.sep)) or os.path.isdir(snapshots):
        problem = writable_folder(snapshots)
    else:
        problem = writable_file(snapshots, image_format_written, "Pillow", create_folder=True)
    if problem:
        parser.error(f"{host_settings.source('graph_snapshot')}: {problem}")
    arguments.snapshots = snapshots


def check_display(parser: argparse.ArgumentParser, why: str) -> None:
    """Stops when the Vesmira module could not be imported for want of a
    usable X display (pyautogui and pynput open one at import)."""
    problem = command_line.display_problem()
    if problem:
        parser.error(f"the Vesmira module needs an X display ({problem}): run through scripts/with_display.sh{why}")
