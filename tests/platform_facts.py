"""What Windows does differently from Linux where the modules pass the
platform's own behaviour on (the host guide's page "On Windows" says the
same to host authors), written once for the tests. Where Wine falls short
of Windows, the expectation comes from wine_gaps.
"""

from __future__ import annotations

import locale
import os
import sys
import tempfile

import pytest

import wine_gaps

WINDOWS = sys.platform == "win32"

# The platform's default encoding: the page and the data files are read and
# written in it (cp1252 on a Western Windows, UTF-8 on Linux).
DEFAULT_ENCODING = locale.getpreferredencoding(False)

# What OSError says of a missing file when the system call is the
# platform's own (os.stat, os.replace), not the C runtime's (open).
if not WINDOWS:
    NOT_FOUND = "[Errno 2] No such file or directory"
elif wine_gaps.UNDER_WINE:
    NOT_FOUND = "[WinError 2] " + wine_gaps.FILE_NOT_FOUND_TEXT
else:
    NOT_FOUND = "[WinError 2] The system cannot find the file specified"

# The call that gives the installer's new page its permission bits: through
# the descriptor where the platform has one, else by name.
MODE_CALL = "chmod" if WINDOWS else "fchmod"


def written(text: str) -> str:
    """`text`, written with "\\n", as a file written in text mode holds it:
    with the platform's line ends."""
    return text.replace("\n", os.linesep)


def undecodable() -> tuple[bytes, str]:
    """A line the default encoding cannot read, and the start of the error
    that reading it gives."""
    for text, encoding in (("caf\xe9", "latin-1"), ("\u0141\xf3d\u017a", "utf-8")):
        data = f"<!-- {text} -->\n".encode(encoding)
        try:
            data.decode(DEFAULT_ENCODING)
        except UnicodeDecodeError as error:
            return data, f"'{error.encoding}' codec can't decode byte 0x{data[error.start]:02x}"
    raise AssertionError(f"no sample page that {DEFAULT_ENCODING} refuses")


def _symlinks_work() -> bool:
    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "link")
        try:
            os.symlink(folder, link)
        except OSError:
            return False
        return os.path.islink(link)


# Symbolic links: on Windows only with the privilege to make them, and not
# at all under Wine.
needs_symlinks = pytest.mark.skipif(
    not _symlinks_work(),
    reason=wine_gaps.NO_SYMLINK if wine_gaps.UNDER_WINE else "this account may not make symbolic links",
)


# Signals sent by another process: on Windows SIGTERM through
# Popen.send_signal is TerminateProcess (no handler runs) and Ctrl-C reaches
# only the processes attached to one console, so no test can send either to
# one command it started. Ctrl-C pressed in the command's own console is
# the same SIGINT as on Linux.
signals_from_another_process = pytest.mark.skipif(
    WINDOWS, reason="another process cannot send SIGINT or SIGTERM to one process on Windows"
)

# The web host runs Debian's Chromium under a guard built on POSIX process
# groups and signals (make demo-web): it exists on Linux only.
web_host = pytest.mark.skipif(WINDOWS, reason="the web host and its browser guard run on Linux only")

# A stack limit changed while the process runs (resource.setrlimit): a
# thread's stack on Windows is reserved whole when the thread starts, and
# there is no such limit to change.
stack_limit_changes = pytest.mark.skipif(WINDOWS, reason="Windows has no stack limit that a process changes as it runs")
