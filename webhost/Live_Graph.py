"""The reference host's Live Stats window: the simulated host's window
(simhost/Live_Graph.py), reused as it is, at its place at the top left of
the screen, above the table's browser window. Its screenshot, when the
screenshot setting asks for one, shows the whole screen: the table and the
window side by side."""
import os

from PIL import ImageGrab

import simulated_host

_window = simulated_host.load("Live_Graph")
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
