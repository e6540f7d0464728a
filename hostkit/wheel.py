"""The hosts' wheel for simulated runs: uniform draws of 0..36 (a European
single-zero wheel) from a seedable random source. Each host's Percentages
module offers it."""

import random

from hostkit import settings

_wheel = random.Random(settings.get("seed"))
# Bound once: the simulator calls spin_wheel for every simulated spin.
_draw = _wheel.randrange


def seed(value):
    """Restart the wheel's sequence; the same value gives the same numbers."""
    _wheel.seed(value)


def spin_wheel():
    return _draw(37)
