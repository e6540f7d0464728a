"""Stand-in for the host's table automation module (minimal for now)."""


def get_base_units(casino, table, currency):
    return [0.1, 0.5, 1, 5, 25, 100]
