"""The strategy's rules in plain Python, written once for the tools and the
tests: the colour of a number (the wheel's colours are the host kit's), the
stake of each step, the reset rule and how the simulator and the live run
move through the progression.

The functions follow the rules' own wording (equality tested entry by entry,
in the rules' order), so the tests can hold the module's native answers
against them for any value, and the analysis and the benchmark build on the
very same rules.
"""

from typing import Any

from roulette import BLACK_NUMBERS, RED_NUMBERS

# Base units staked at steps 1 to 7.
STAKE_UNITS = (1, 2, 2, 1, 2, 2, 4)
STEPS = range(1, len(STAKE_UNITS) + 1)

# The step after a settled bet, unless the reset rule restarts the
# progression at step 1 with an empty outcome list (RESTART: always restart).
# The simulator asks the reset rule with the step played; the live run asks
# it with the step played after a win and with the step it moved to after a
# loss (so a loss at step 7 moves to 8, where the rule always restarts).
RESTART = None
SIMULATOR_AFTER_WIN = {1: 2, 2: 3, 3: 4, 4: 5, 5: 6, 6: 5, 7: 6}
SIMULATOR_AFTER_LOSS = {1: 2, 2: 3, 3: 4, 4: 5, 5: 6, 6: 7, 7: RESTART}
LIVE_AFTER_WIN = {1: 2, 2: 3, 3: 4, 4: 5, 5: 6, 6: 5, 7: 6}
LIVE_AFTER_LOSS = {1: 3, 2: 3, 3: 4, 4: 5, 5: 6, 6: 7, 7: 8}


def get_color(result: Any) -> str | int:
    """The colour "red", "black", or 0 for a number without a colour."""
    for number in RED_NUMBERS:
        if result == number:
            return "red"
    for number in BLACK_NUMBERS:
        if result == number:
            return "black"
    return 0


def bet_amount_per_step(step: Any) -> int | None:
    """Base units of a step 1 to 7 (by equality), else None."""
    for number, units in enumerate(STAKE_UNITS, start=1):
        if step == number:
            return units
    return None


def can_I_reset(step: Any, results_wl: Any) -> bool | None:
    """True to restart the progression, False to stay, None when no rule
    applies. Only the truth of the answer is ever used."""
    if step == 1:
        return False
    if step == 2 and results_wl[-1] == "W":
        return True
    if 3 <= step <= 7:
        wins = 0
        for outcome in results_wl[-3:]:
            if outcome == "W":
                wins += 1
        return wins >= 2
    if step > 7:
        return True
    return None


def simulator_settle(step: int, results_wl: list[str], won: bool) -> tuple[int, list[str]]:
    """The simulator's step and outcome list after a settled spin."""
    results_wl = results_wl + ["W" if won else "L"]
    following = (SIMULATOR_AFTER_WIN if won else SIMULATOR_AFTER_LOSS)[step]
    if can_I_reset(step, results_wl) or following is None:  # RESTART
        return 1, []
    return following, results_wl


def live_settle(step: int, results_wl: list[str], won: bool) -> tuple[int, list[str]]:
    """The live run's step and outcome list after a settled bet."""
    results_wl = results_wl + ["W" if won else "L"]
    if won:
        if can_I_reset(step, results_wl):
            return 1, []
        return LIVE_AFTER_WIN[step], results_wl
    step = LIVE_AFTER_LOSS[step]
    if can_I_reset(step, results_wl):
        return 1, []
    return step, results_wl
