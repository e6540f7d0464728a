"""The wheel and progression rules in plain Python, as a reference for the
module's native ones."""

RED = [1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]
BLACK = [2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35]
STAKES = [1, 2, 2, 1, 2, 2, 4]


def reference_get_color(result):
    for number in RED:
        if result == number:
            return "red"
    for number in BLACK:
        if result == number:
            return "black"
    return 0


def reference_bet_amount_per_step(step):
    for number, stake in enumerate(STAKES, start=1):
        if step == number:
            return stake
    return None


def reference_can_i_reset(step, results_wl):
    if step == 1:
        return False
    elif step == 2 and results_wl[-1] == "W":
        return True
    elif 3 <= step <= 7:
        return results_wl[-3:].count("W") >= 2
    elif step > 7:
        return True
    return None
