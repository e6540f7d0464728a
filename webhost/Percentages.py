"""The reference host's wheel for simulated runs: the hosts' shared wheel
(the web table's own wheel turns on the table's server)."""

from hostkit.wheel import seed, spin_wheel

__all__ = ["seed", "spin_wheel"]
