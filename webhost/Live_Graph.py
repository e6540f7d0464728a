"""The reference host's Live Stats window: the hosts' shared window
(hostkit.live_graph), at its place at the top left of the screen, above
the table's browser window. Its screenshot, when the screenshot setting
asks for one, shows the whole screen: the table and the window side by
side."""

from hostkit import live_graph


class LiveGraph(live_graph.LiveGraph):
    def _screen_area(self):
        return None
