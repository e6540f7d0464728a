import random


def spin_wheel():
    return random.randint(0, 36)
