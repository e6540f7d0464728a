"""The product's offline simulation written as plain Python, once for the
tests and the benchmark: one run of the strategy against a wheel, and the
percentage of runs that reach the goal.

The stake table and the reset rule come from `rules`: the tools' own
statement of them (strategy_rules) for the benchmark's baseline, or the
module's exported functions when a test holds the native simulator against
this one."""

from collections.abc import Callable
from typing import Any

from tools import strategy_rules


def simulate_run(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    spin_wheel: Callable[[], int],
    rules: Any = strategy_rules,
) -> tuple[str, int]:
    """One run; answers ("yes" or "no", number of spins)."""
    bet_amount_per_step, can_I_reset = rules.bet_amount_per_step, rules.can_I_reset  # noqa: N806 - the rule's name
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    step = 1
    results_wl = []
    bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
    spins = 0
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        if spins == 0 and round(4 * base_unit, 2) == 0:
            raise ValueError("every stake rounds to 0")
        balance = round(balance - bet_amount, 2)
        result = spin_wheel()
        spins += 1
        if 1 <= result <= 18:
            balance = balance + round(2 * bet_amount_per_step(step) * base_unit, 2)
            results_wl.append("W")
            if can_I_reset(step, results_wl):
                step = 1
                results_wl = []
            elif step == 6 or step == 7:
                step = step - 1
            else:
                step = step + 1
        else:
            results_wl.append("L")
            if can_I_reset(step, results_wl) or step == 7:
                step = 1
                results_wl = []
            else:
                step = step + 1
        bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
    return ("yes" if balance >= initial_balance + goal else "no"), spins


def percentage(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    repetition: int = 10000,
    spin_wheel: Callable[[], int] | None = None,
) -> float:
    """The percentage of `repetition` runs that reach the goal, with the
    host's wheel (Percentages.spin_wheel) unless another is given."""
    if spin_wheel is None:
        import Percentages

        spin_wheel = Percentages.spin_wheel
    result = 0
    for _ in range(repetition):
        if simulate_run(base_unit, initial_balance, goal, max_loss, spin_wheel)[0] == "yes":
            result += 1
    return round(result * 100 / repetition, 2)
