"""Checks the installed stubs of both modules against the built modules with
mypy's stubtest (extra arguments go to stubtest).

Stubtest imports the modules. The installer edits the page beside its own
file, or in sys._MEIPASS when that is set: it is pointed at an empty folder
here, so no page anywhere is touched (it prints that it found none)."""

import sys
import tempfile

from mypy.stubtest import main

with tempfile.TemporaryDirectory() as empty_folder:
    sys._MEIPASS = empty_folder
    sys.argv = ["stubtest", "Vesmira", "Add_strategy_Vesmira", *sys.argv[1:]]
    status = main()
    del sys._MEIPASS
sys.exit(status)
