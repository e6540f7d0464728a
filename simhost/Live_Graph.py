"""The simulated host's live statistics window: the hosts' shared window."""

from hostkit.live_graph import LiveGraph

__all__ = ["LiveGraph"]
