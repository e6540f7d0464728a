"""python -m vesmira_hostcheck HOST_FOLDER --casino C --table T --currency CUR
[--setup MODULE:FUNCTION] [--rounds N] [--timeout SECONDS] [--base-unit X] [--json]
[--timeline FILE]
python -m vesmira_hostcheck --version

Exit status: 0 when the host keeps every clause, 1 when one fails (one line
`FAIL <clause>: what was seen` each), 2 for bad usage.
"""

import argparse
import math
import os
import sys
from typing import Any, NoReturn

PROG = "python -m vesmira_hostcheck"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line: what is wrong, and where the usage is.
        self.exit(2, f"{PROG}: error: {message} (--help for the usage)\n")


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(f"must be a finite number of seconds above 0, not {text}")
    return value


def _amount(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an amount: {text!r}") from None
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(f"must be a finite amount above 0, not {text}")
    return value


def _setup(text: str) -> tuple[str, str]:
    module, colon, function = text.partition(":")
    if not (colon and module.isidentifier() and function.isidentifier()):
        raise argparse.ArgumentTypeError(f"not MODULE:FUNCTION: {text!r}")
    return module, function


def installed_version() -> str:
    """The version of the installed wheel, from its metadata: the one
    version pyproject.toml sets."""
    from importlib import metadata

    try:
        return metadata.version("vesmira")
    except metadata.PackageNotFoundError:
        return "(not installed)"


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    from . import DEFAULT_ROUNDS, DEFAULT_TIMEOUT
    from ._timeline import timeline_problem

    parser = _Parser(
        prog=PROG,
        description="Checks a host's Rotamat, Percentages and Live_Graph against the "
        "contract that Vesmira relies on, at an open table, without placing "
        "a chip: it only reads the table and waits for it.",
        epilog="Exit status: 0 when every clause holds, 1 when one fails (a host call that raises "
        "or outlasts --timeout fails its clause), 2 for bad usage.",
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {installed_version()}")
    parser.add_argument("folder", metavar="HOST_FOLDER", help="the folder holding the host's modules")
    parser.add_argument("--casino", required=True, help="the casino text the host passes to Vesmira")
    parser.add_argument("--table", required=True, help="the table text")
    parser.add_argument("--currency", required=True, help="the currency text")
    parser.add_argument(
        "--setup",
        type=_setup,
        metavar="MODULE:FUNCTION",
        help="call FUNCTION() of MODULE (imported from HOST_FOLDER) first, to open the table",
    )
    parser.add_argument(
        "--rounds",
        type=_positive_int,
        default=DEFAULT_ROUNDS,
        metavar="N",
        help=f"rounds of the live table to watch (default {DEFAULT_ROUNDS})",
    )
    parser.add_argument(
        "--timeout",
        type=_seconds,
        default=DEFAULT_TIMEOUT,
        metavar="SECONDS",
        help=f"the longest wait for one host call, in seconds (default {DEFAULT_TIMEOUT:g})",
    )
    parser.add_argument(
        "--base-unit",
        type=_amount,
        metavar="X",
        help="a base unit the host will play, checked besides each of the table's chips",
    )
    parser.add_argument("--json", action="store_true", help="print the report as one JSON object")
    parser.add_argument(
        "--timeline",
        metavar="FILE",
        help="write the checker's calls and the numbers seen to FILE: JSON, or a picture when FILE ends in "
        ".svg or .png",
    )
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.folder):
        parser.error(f"HOST_FOLDER {arguments.folder!r} is not a folder")
    if arguments.timeline is not None:
        arguments.timeline = os.path.abspath(arguments.timeline)
        why = timeline_problem(arguments.timeline)
        if why:
            parser.error(f"--timeline {arguments.timeline!r}: {why}")
    return arguments


def main(argv: list[str] | None = None) -> int:
    arguments = parse_arguments(argv)
    from ._supervise import supervise

    config: dict[str, Any] = {
        "casino": arguments.casino,
        "table": arguments.table,
        "currency": arguments.currency,
        "rounds": arguments.rounds,
        "timeout": arguments.timeout,
        "setup": arguments.setup,
        "base_unit": arguments.base_unit,
        "version": None,
        "timeline": arguments.timeline,
    }
    # The host runs in a process of its own, in its folder; nothing it
    # prints reaches standard output, which holds the report alone.
    report = supervise(arguments.folder, config)
    write(report.to_json() if arguments.json else str(report))
    return report.exit_status


def write(text: str) -> None:
    """The report on standard output whatever its encoding: what it cannot
    show (a folder name in another encoding, say) is written escaped."""
    out = sys.stdout
    encoding = getattr(out, "encoding", None) or "utf-8"
    data = (text + "\n").encode(encoding, "backslashreplace")
    buffer = getattr(out, "buffer", None)
    if buffer is not None:
        out.flush()
        buffer.write(data)
        buffer.flush()
    else:
        out.write(data.decode(encoding, "replace"))
        out.flush()


if __name__ == "__main__":
    sys.exit(main())
