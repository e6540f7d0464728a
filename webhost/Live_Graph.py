"""The reference host's Live Stats window: the simulated host's window
(simhost.Live_Graph), reused as it is, at its place at the top left of
the screen, above the table's browser window. Its screenshot, when the
screenshot setting asks for one, shows the whole screen: the table and the
window side by side."""
import os

from PIL import ImageGrab

from simhost import Live_Graph as simulated_window


class LiveGraph(simulated_window.LiveGraph):
    def _snapshot(self, path):
        """Saves the whole screen as a PNG."""
        self.root.update()
        image = ImageGrab.grab(xdisplay=os.environ.get("DISPLAY"))
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        image.save(path)
        return path
