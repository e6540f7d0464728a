"""The offline analysis written as plain Python: the baseline that a user
would run without the extension module. Same rules (the stake table and the
reset rule from the tools' plain-Python rules), same host wheel."""
import Percentages
from strategy_rules import bet_amount_per_step, can_I_reset


def Vesmira_Simulator(base_unit, initial_balance, goal, max_loss):
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    step = 1
    results_wl = []
    bet_amount = round(bet_amount_per_step(step) * base_unit, 2)
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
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
    return "yes" if balance >= initial_balance + goal else "no"


def Vesmira_Percentage(base_unit, initial_balance, goal, max_loss, quiet, repetition=10000):
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    for _ in range(repetition):
        if Vesmira_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)
