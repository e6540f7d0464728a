"""Importing this module inserts the Vesmira option into the host's page.

The page is `index.html` in `sys._MEIPASS` when that is set (a host frozen
with PyInstaller, the page added with `--add-data index.html:.`), else
beside this module's own file: an unfrozen host installs the module into
its own folder (`pip install --target HOST_FOLDER ...`) or puts its page
beside the installed module. After the first line holding the anchor, the
host's Quenthar option followed by one space (as a Python text:
'<option value="Quenthar">Quenthar</option> '), it inserts a new line of
48 spaces and `<option value="Vesmira">Vesmira</option>`, unless the line
after the anchor already holds that option. Problems are printed as one
line (`Target line '...' not found in file. Code not added.` or
`An error occurred: ...`) and the import goes on.

The page is read and written as text in the platform's default encoding
and with the platform's line ends: a CRLF page comes back with LF line ends
on Linux and macOS, and an LF page with CRLF on Windows.

The module's own function carries no docstring; this stub is its reference.
"""

import os as os
import sys as sys

code1: str
"""The text inserted: a line feed, 48 spaces, the option element, a line feed."""
base_path: str
"""The folder searched for the page."""
file_path_html: str
"""The page's full path."""

def add_code_after_line(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str, target_line: str
) -> None:
    """Inserts `code_to_add` after the first line of the text file that
    contains `target_line`, every time it is called (no check for an option
    already there). Returns None; prints the not-found or error line
    instead of raising an ordinary exception. An `open` whose context
    manager suppresses the error of the read leaves the page's lines unread:
    that prints "An error occurred: cannot access local variable 'lines'
    where it is not associated with a value", as the same Python code would,
    and the page is left as it was."""
