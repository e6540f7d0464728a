"""The simulated host's wheel for simulated runs: the hosts' shared wheel."""

from hostkit.wheel import seed, spin_wheel

__all__ = ["seed", "spin_wheel"]
