"""Command-line options shared by the demo and the analysis command.

Every value is checked as it is read: amounts are finite numbers, the
starting balance, the goal and the loss limit are above 0, base units are
positive whole numbers of cents (as the table's chips are), times are 0 or
more. A bad value, or a bad simulated-host setting in the environment, ends
the command with exit status 2 and one line naming the option (or the
variable) before any work starts.
"""
import argparse
import math
import sys

import host_settings


class OptionParser(argparse.ArgumentParser):
    """argparse with its error as one line (no usage block above it)."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")

    def check_settings(self):
        """Stops on a simulated-host setting that cannot be used."""
        try:
            host_settings.check()
        except ValueError as error:
            self.error(str(error))


def amount(text):
    """An amount of money as written: int, or float with a fraction."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite amount")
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
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"must be a number of seconds, 0 or more, not {text}")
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


def add_amounts(parser, balance, goal, max_loss):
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


def no_fitting_chip(chips, balance, goal, max_loss):
    """The message for amounts that no chip fits."""
    return (f"no chip of the simulated table ({', '.join(map(str, chips))}) fits a starting balance of "
            f"{balance}, a goal of +{goal} and a loss limit of {max_loss}")


def run_interruptible(main, name, argv=None):
    """main(argv), with Ctrl-C as one line and the usual status 130."""
    try:
        return main(argv)
    except KeyboardInterrupt:
        print(f"{name}: interrupted", file=sys.stderr)
        return 130
