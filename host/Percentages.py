"""Stand-in for the host's wheel: one simulated spin of a single-zero wheel."""
import random

_wheel = random.Random()


def seed(value):
    _wheel.seed(value)


def spin_wheel():
    return _wheel.randint(0, 36)
