"""The reference host's Live Stats window: the simulated host's window
(simhost/Live_Graph.py), reused as it is, at its place at the top left of
the screen, above the table's browser window. Its screenshot, when the
screenshot setting asks for one, shows the whole screen: the table and the
window side by side."""
import importlib.util
import os
import sys

from PIL import ImageGrab

_SIMULATED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "simhost", "Live_Graph.py")


def _load_simulated_window():
    """simhost's Live_Graph under its own name (this module is `Live_Graph`)."""
    spec = importlib.util.spec_from_file_location("simhost_Live_Graph", _SIMULATED)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


_window = sys.modules.get("simhost_Live_Graph") or _load_simulated_window()
snapshot_path = _window.snapshot_path


def __getattr__(name):
    # last_snapshot: the path of the screenshot taken last.
    if name == "last_snapshot":
        return _window.last_snapshot
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class LiveGraph(_window.LiveGraph):
    def _snapshot(self, path):
        """Saves the whole screen as a PNG."""
        self.root.update()
        image = ImageGrab.grab(xdisplay=os.environ.get("DISPLAY"))
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        image.save(path)
        return path
