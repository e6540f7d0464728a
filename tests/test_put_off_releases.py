"""Releases put off while an error unwinds through the modules are made on
the thread that put them off, once the error has left the exported
function, as Python releases a failed call's objects on that call's thread.
A Tk root released on another thread ends the process ("Tcl_AsyncDelete:
async handler deleted by the wrong thread")."""

import json
import textwrap

from testkit.helpers import run_python

# A worker thread reads a data file; the reader's `json.load` is a method
# of a Tk root made by that thread, held by nothing but the call, and it
# fails, so the root's last reference goes while the error unwinds. The
# file's __exit__ (Python code, which the `with` runs after the failed body)
# then lets the main thread call the module while the worker's error is
# still on its way out.
TK_ROOT_IN_A_FAILED_READ = """
    import gc, sys, threading, tkinter, types
    import Vesmira

    gc.disable()  # the root goes with its last reference, not with the collector
    tkinter.NoDefaultRoot()
    in_exit = threading.Event()
    other_call_made = threading.Event()

    class Reader:
        @property
        def load(self):
            root = tkinter.Tk()
            root.withdraw()
            root.destroy()  # breaks the root's cycles: its last reference frees it
            return root.destroy  # called with the file: TypeError

    class File:
        def __enter__(self):
            return self

        def __exit__(self, *error):
            in_exit.set()
            other_call_made.wait()
            return False

    Vesmira.json = Reader()
    Vesmira.open = lambda path, mode: File()
    outcome = []

    def read():
        try:
            Vesmira.read_data_from_file(sys.argv[1])
        except TypeError as error:
            outcome.append(type(error).__name__)

    worker = threading.Thread(target=read)
    worker.start()
    in_exit.wait()
    colour = Vesmira.get_color(3)
    other_call_made.set()
    worker.join()
    print(outcome, colour)
"""


def test_a_tk_root_put_off_by_a_failed_call_is_released_on_its_own_thread(tmp_path):
    data = tmp_path / "data.json"
    data.write_text(json.dumps({"a": 1}))
    script = textwrap.dedent(TK_ROOT_IN_A_FAILED_READ).replace("sys.argv[1]", repr(str(data)))
    result = run_python(script)
    assert result.returncode == 0, f"exit status {result.returncode}\n{result.stderr[-2000:]}"
    assert result.stdout.strip() == "['TypeError'] red", result.stdout + result.stderr
