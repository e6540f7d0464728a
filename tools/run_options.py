"""Command-line options shared by the demo and the analysis command.

Every value is checked as it is read: amounts are finite numbers up to
MAX_AMOUNT, the starting balance, the goal and the loss limit are above 0,
base units are positive whole numbers of cents (as the table's chips are),
times are 0 or more, e-mail addresses are one address, and every file or
folder a command will write is checked for its format and tried for writing.
A bad value, or a bad simulated-host setting in the environment, ends the
command with exit status 2 and one line naming the option (or the variable)
before any work starts.
"""
import argparse
import io
import math
import os
import tempfile
import textwrap
import warnings
from email.headerregistry import Address

import command_line
import host_settings

# The largest amount a command takes. A run's balances stay below ten times
# it, under 2**45, where neighbouring floats are less than half a cent apart:
# every whole number of cents keeps a float of its own and round(x, 2) gives
# it back. Above that, a goal or a stake can vanish in the sum.
MAX_AMOUNT = 10 ** 12

# The longest wait a command takes (a day): far below what a sleep or the
# window's timer can hold, which fail on a longer one in the middle of a run.
MAX_SECONDS = 24 * 60 * 60

# One default run for both commands.
DEFAULT_BALANCE = 100
DEFAULT_GOAL = 20
DEFAULT_MAX_LOSS = 50


class OptionParser(argparse.ArgumentParser):
    """argparse with its error as one line (no usage block above it), and a
    help text that ends with the simulated host's settings.

    `setting_defaults` maps a setting's name to the default the command uses
    in place of the host's own."""

    def __init__(self, *args, setting_defaults=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.setting_defaults = setting_defaults or {}

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")

    def check_settings(self):
        """Stops on a simulated-host setting that cannot be used."""
        try:
            host_settings.check()
        except ValueError as error:
            self.error(str(error))

    def format_help(self):
        lines = ["", "simulated host settings (environment variables, with the defaults used here):"]
        for name, variable, default, meaning in host_settings.described():
            default = self.setting_defaults.get(name, default)
            lines.append(f"  {variable}={host_settings.format_value(default)}")
            lines.append(textwrap.fill(meaning, width=79, initial_indent=" " * 6, subsequent_indent=" " * 6))
        return super().format_help() + "\n".join(lines) + "\n"


def amount(text):
    """An amount of money as written: int, or float with a fraction; at
    most MAX_AMOUNT either way."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if math.isnan(value) or (math.isinf(value) and "inf" in text.lower()):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite amount")
    if abs(value) > MAX_AMOUNT:
        shown = f", not {text}" if len(text) <= 40 else f", not a number of {len(text):,} characters"
        raise argparse.ArgumentTypeError(f"must be at most {MAX_AMOUNT:,}{shown}")
    return value


def amount_above_zero(text):
    value = amount(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def base_unit(text):
    value = amount_above_zero(text)
    if not host_settings.is_whole_cents(value):
        raise argparse.ArgumentTypeError(f"must be a whole number of cents (at most two decimals), not {text}")
    return value


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not (math.isfinite(value) and 0 <= value <= MAX_SECONDS):
        raise argparse.ArgumentTypeError(f"must be a number of seconds, 0 or more and at most {MAX_SECONDS:,} "
                                         f"(a day), not {text}")
    return value


def whole_number(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def count(text):
    value = whole_number(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, not {text}")
    return value


def email_address(text):
    """One address such as player@example.com, nothing around it."""
    try:
        address = Address(addr_spec=text)
    except Exception:  # noqa: BLE001 - the parser raises several kinds on bad input
        address = None
    if address is None or not (address.username and address.domain) or address.addr_spec != text:
        raise argparse.ArgumentTypeError(f"{text!r} is not one e-mail address such as player@example.com")
    return address.addr_spec


def add_amounts(parser, balance=DEFAULT_BALANCE, goal=DEFAULT_GOAL, max_loss=DEFAULT_MAX_LOSS):
    """The three amounts of a run, with their defaults."""
    parser.add_argument("--balance", type=amount_above_zero, default=balance, metavar="AMOUNT",
                        help=f"starting balance, above 0 (default {balance})")
    parser.add_argument("--goal", type=amount_above_zero, default=goal, metavar="AMOUNT",
                        help=f"profit at which a run stops, above 0 (default {goal})")
    parser.add_argument("--max-loss", type=amount_above_zero, default=max_loss, metavar="AMOUNT",
                        help=f"loss limit of a run, above 0 (default {max_loss})")


def fitting_chips(chips, balance, goal, max_loss):
    """The chips that the optimal base unit search tries: at most the goal,
    the starting balance and the loss limit."""
    return [chip for chip in chips if chip <= goal and chip <= balance and chip <= max_loss]


def _amounts(balance, goal, max_loss):
    return f"a starting balance of {balance}, a goal of +{goal} and a loss limit of {max_loss}"


def no_fitting_chip(chips, balance, goal, max_loss):
    """The message for amounts that no chip fits."""
    return f"no chip of the simulated table ({', '.join(map(str, chips))}) fits {_amounts(balance, goal, max_loss)}"


def unfitting_base_units(units, balance, goal, max_loss):
    """The message for base units that cannot make one bet within the amounts
    (a base unit fits as a chip does), or None when all of them fit."""
    fitting = fitting_chips(units, balance, goal, max_loss)
    unfit = [unit for unit in units if unit not in fitting]
    if not unfit:
        return None
    return (f"{', '.join(map(str, unfit))} {'does' if len(unfit) == 1 else 'do'} not fit "
            f"{_amounts(balance, goal, max_loss)} (a base unit is at most each of them)")


def writable_folder(path, create=True):
    """None when files can be written to the folder `path`, else why not.

    A missing folder is refused unless `create`; then it and any missing
    parents are made for the trial and removed again (the command makes them
    when it writes). A temporary file is written there and removed: nothing
    is left behind."""
    if not path:
        return "an empty path names no folder"
    target = os.path.abspath(path)
    missing = []
    existing = target
    while not os.path.lexists(existing):
        missing.append(existing)
        existing = os.path.dirname(existing)
    if missing and not create:
        return f"no folder {path}"
    made = []
    try:
        for folder in reversed(missing):
            os.mkdir(folder)
            made.append(folder)
        if not os.path.isdir(target):
            return f"{path} is not a folder"
        with tempfile.TemporaryFile(dir=target):
            pass
    except OSError as error:
        return f"cannot write to {path}: {error.strerror or error}"
    finally:
        for folder in reversed(made):
            try:
                os.rmdir(folder)
            except OSError:
                pass
    return None


def writable_file(path, writes, writer, create_folder=False):
    """None when `path` names a new or replaceable file in a writable folder
    (made when missing, if `create_folder`) and writes(suffix) says that
    `writer` writes the format of its suffix (without the dot), else why
    not."""
    suffix = os.path.splitext(path)[1].lower().lstrip(".")
    if not (suffix and writes(suffix)):
        return f"{path}: not the suffix of a file format {writer} writes (.png, for example)"
    if os.path.isdir(path):
        return f"{path} is a folder"
    return writable_folder(os.path.dirname(os.path.abspath(path)), create=create_folder)


def image_format_written(suffix):
    """True when Pillow writes an RGB screenshot in the format of `suffix`
    (tried on a 1x1 image, so a format that refuses such an image is out)."""
    from PIL import Image
    name = Image.registered_extensions().get("." + suffix)
    if name not in Image.SAVE:
        return False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a format Pillow is phasing out still counts
            Image.new("RGB", (1, 1)).save(io.BytesIO(), format=name)
    except Exception:  # noqa: BLE001 - any failure means the format cannot be written
        return False
    return True


def plot_format_written(suffix):
    """True when matplotlib writes a figure in the format of `suffix` here,
    without a display (tried on an empty figure)."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    figure = Figure(figsize=(0.5, 0.5))
    if suffix not in figure.canvas.get_supported_filetypes():
        return False
    try:
        figure.savefig(io.BytesIO(), format=suffix)
    except Exception:  # noqa: BLE001 - any failure means the format cannot be written
        return False
    return True


def replace_atomically(path, write):
    """Calls write(temporary path) for a temporary file beside `path`, then
    puts it in place of `path` in one rename: a failure leaves no half file."""
    folder = os.path.dirname(os.path.abspath(path))
    suffix = os.path.splitext(path)[1]
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-", suffix=suffix)
    os.close(handle)
    try:
        write(temporary)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def demo_setting(defaults, name):
    """The environment's value of a simulated-host setting, else the demo's
    own default."""
    value = host_settings.from_environment(name)
    return defaults[name] if value is None else value


def add_live_run_options(parser, defaults, spin_meaning, data_meaning):
    """The options of a demo's live runs, shared by the demos at both tables;
    `defaults` holds each demo's own defaults of the host's settings."""
    def setting(name):
        return demo_setting(defaults, name)

    parser.add_argument("--seed", type=whole_number, default=setting("seed"),
                        help=f"seed of the table's wheel and the simulations "
                             f"(default: SIMHOST_SEED, else {defaults['seed']})")
    parser.add_argument("--runs", type=count, default=1,
                        help="number of live runs, one after another (default 1)")
    parser.add_argument("--no-window", action="store_true", help="run without the Live Stats window")
    parser.add_argument("--window-seconds", type=seconds, default=setting("graph_close_after"),
                        help="how long the Live Stats window stays open after a run "
                             f"(default: SIMHOST_GRAPH_CLOSE_AFTER, else {defaults['graph_close_after']:g})")
    parser.add_argument("--spin-seconds", type=seconds, default=setting("spin_seconds"),
                        help=f"{spin_meaning} (default: SIMHOST_SPIN_SECONDS, else {defaults['spin_seconds']:g})")
    parser.add_argument("--data-dir", help=f"{data_meaning} (default: SIMHOST_DATA_DIR, else runs/)")
    parser.add_argument("--outbox",
                        help="where report e-mails are written (default: SIMHOST_OUTBOX_DIR, else outbox/)")
    parser.add_argument("--to", type=email_address, default="player@example.com",
                        help="address of the run report, one address such as player@example.com "
                             "(default player@example.com)")


def check_live_runs(parser, arguments, defaults):
    """What a demo's live runs need before the first spin: a table chip that
    fits the amounts (arguments.chips), folders and files they can write,
    and a display."""
    def setting(name):
        return demo_setting(defaults, name)

    arguments.chips = tuple(setting("chips"))
    if not fitting_chips(arguments.chips, arguments.balance, arguments.goal, arguments.max_loss):
        parser.error(no_fitting_chip(arguments.chips, arguments.balance, arguments.goal, arguments.max_loss))
    check_run_paths(parser, arguments, setting)
    check_display(parser, "")


def check_run_paths(parser, arguments, setting):
    """Every file and folder a demo's live runs will write, tried before the
    first spin: the data folder and the outbox (the option's, else
    setting(name): the environment's, else the demo's own) and, with the
    window, the screenshot (the environment's path or folder, else the data
    folder). Sets arguments.data_dir, .outbox and .snapshots (None without
    the window)."""
    for option, attribute, name in (("--data-dir", "data_dir", "data_dir"), ("--outbox", "outbox", "outbox_dir")):
        # A refusal names where the folder came from: the option, the
        # environment, or the demo's own default.
        folder = getattr(arguments, attribute)
        if folder is not None:
            source = f"argument {option}"
        else:
            folder = setting(name)
            from_environment = host_settings.from_environment(name) is not None
            source = host_settings.variable(name) if from_environment else f"the default of {option}"
            setattr(arguments, attribute, folder)
        problem = writable_folder(folder)
        if problem:
            parser.error(f"{source}: {problem}")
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
        parser.error(f"{host_settings.variable('graph_snapshot')}: {problem}")
    arguments.snapshots = snapshots


def check_display(parser, why):
    """Stops when the Vesmira module could not be imported for want of a
    usable X display (pyautogui and pynput open one at import)."""
    problem = command_line.display_problem()
    if problem:
        parser.error(f"the Vesmira module needs an X display ({problem}): run through "
                     f"scripts/with_display.sh{why}")
