"""The simulation wheel: one fair spin of a single-zero wheel, 0 to 36."""

import random


def spin_wheel() -> int:
    return random.randint(0, 36)
