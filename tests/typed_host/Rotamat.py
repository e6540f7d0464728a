"""A typed stand-in for a host's table module, for the tests of the host
guide's type-check recipe (the GUI example plays the simulated host's table,
whose Rotamat carries no annotations)."""


def result_check(casino: str, table: str, position: int) -> int:
    return 17


def can_I_bet(casino: str, table: str) -> bool:
    return True


def get_base_units(casino: str, table: str, currency: str) -> list[float]:
    return [1, 5]
