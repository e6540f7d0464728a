"""The reference host's Live Stats window: the hosts' shared window
(hostkit.live_graph), at its place at the top left of the screen, above
the table's browser window. Its screenshot, when the
screenshot setting asks for one, shows the whole screen: the table and the
window side by side."""
import os

from PIL import ImageGrab

from hostkit import live_graph


class LiveGraph(live_graph.LiveGraph):
    def _snapshot(self, path):
        """Saves the whole screen as a PNG."""
        self.root.update()
        image = ImageGrab.grab(xdisplay=os.environ.get("DISPLAY"))
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        image.save(path)
        return path
