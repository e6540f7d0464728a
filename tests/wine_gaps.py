"""What Wine (8.0, Debian's) does not do as Windows does, in one place.

The Windows test run (`make test-windows`) runs the PSF's Windows CPython
under Wine. None of these gaps is in CPython or in our modules: each is a
call Wine leaves unimplemented or does differently. `UNDER_WINE` is false
on real Windows and on Linux, so every expectation written with these
facts is the plain Windows one there.

`apply()` is called at interpreter start-up in the Wine test interpreter
(its sitecustomize) and steers the standard library and the test tools
around the calls that would abort the process.
"""

from __future__ import annotations

import os
import sys


def _wine_version() -> str | None:
    if sys.platform != "win32":
        return None
    import ctypes

    try:
        get_version = ctypes.WinDLL("ntdll").wine_get_version
    except (OSError, AttributeError):
        return None
    get_version.restype = ctypes.c_char_p
    return get_version().decode()


WINE_VERSION = _wine_version()
UNDER_WINE = WINE_VERSION is not None

# propsys.VariantToString is unimplemented: importing _wmi (platform.win32_ver,
# which pip calls) aborts the process. platform falls back to the registry.
NO_WMI = "Wine: propsys.VariantToString is unimplemented (_wmi)"
# A frozen program starts without the test interpreter's start-up steering:
# it is frozen without _wmi, so that platform falls back there too.
FREEZE_OPTIONS = ["--exclude-module", "_wmi"] if UNDER_WINE else []
# KERNEL32.CopyFile2 is unimplemented: shutil.copy2/copyfile abort the
# process. shutil falls back to its own copy loop without it.
NO_COPYFILE2 = "Wine: KERNEL32.CopyFile2 is unimplemented (shutil.copy2)"
# pip's isolated build (of an sdist, at install time) starts an
# interpreter that finds no _socket under Wine: the Windows page's commands
# run with build isolation off there (PIP_NO_BUILD_ISOLATION=0).
NO_ISOLATED_BUILD = "Wine: pip's isolated build environment finds no _socket"
# ucrtbase.crealf and bcryptprimitives.dll are missing: numpy 2.2 and later
# and the newer cryptography abort. The Windows page's installs are held to
# the test environment's pins there (PIP_CONSTRAINT).
MISSING_RUNTIME_CALLS = "Wine: ucrtbase.crealf and bcryptprimitives.dll are missing (numpy 2.2, cryptography)"
# Wine hands the Unix DISPLAY into the Windows environment, and Pillow's
# screen grab then goes to X (XCB) instead of GDI and hangs.
DISPLAY_LEAK = "Wine: DISPLAY leaks into the Windows environment (Pillow's ImageGrab)"
# System error texts are Wine's own: ERROR_FILE_NOT_FOUND reads "File not
# found" where Windows says "The system cannot find the file specified".
FILE_NOT_FOUND_TEXT = "File not found"
# KERNEL32.PssCaptureSnapshot is unimplemented: os.getppid aborts the
# process. Nothing of ours calls it (the checker's host process is told its
# supervisor's process id).
# os.symlink returns without error and without a link.
NO_SYMLINK = "Wine: os.symlink makes no link"
# A GDI screenshot of a Wine window has the 20 colours of the system
# palette; on Windows and under X a drawn window (text, axes, a graph) has
# more than 20.
GDI_PALETTE = "Wine: a GDI screenshot has the 20 system colours only"
LEAST_COLOURS_OF_A_DRAWN_WINDOW = 20 if UNDER_WINE else 21


def apply() -> None:
    """Steer around the gaps that would abort the process; nothing outside
    Wine."""
    if not UNDER_WINE:
        return
    sys.modules["_wmi"] = None  # type: ignore[assignment]  # import fails, platform falls back
    import _winapi

    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
    os.environ.pop("DISPLAY", None)
