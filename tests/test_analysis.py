"""The analysis: exact success probability of a simulated run on a fair
single-zero wheel, against brute-force enumeration and against the
product's own Monte Carlo percentage."""
import math
import os
import subprocess
import sys
from fractions import Fraction
from itertools import product

import pytest

import analyse
import Percentages
from conftest import HOST_DIR, ROOT, TOOLS_DIR
from reference_rules import reference_can_i_reset

UNITS = (1, 2, 2, 1, 2, 2, 4)


def enumerate_runs(base_unit, initial_balance, goal, max_loss, depth):
    """Every sequence of wins and losses of a run, followed to its end or to
    `depth` spins, with the full outcome list. Returns the exact probability
    of the runs that reached the goal and of those still going at `depth`."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    won, unfinished = Fraction(0), Fraction(0)
    stack = [(initial_balance, 1, [], Fraction(1), 0)]
    while stack:
        balance, step, results_wl, chance, spins = stack.pop()
        bet_amount = round(UNITS[step - 1] * base_unit, 2)
        if not (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal):
            if balance >= initial_balance + goal:
                won += chance
            continue
        if spins == depth:
            unfinished += chance
            continue
        balance = round(balance - bet_amount, 2)
        results = results_wl + ["W"]
        paid = balance + round(2 * UNITS[step - 1] * base_unit, 2)
        if reference_can_i_reset(step, results):
            stack.append((paid, 1, [], chance * Fraction(18, 37), spins + 1))
        else:
            stack.append((paid, step - 1 if step in (6, 7) else step + 1, results, chance * Fraction(18, 37), spins + 1))
        results = results_wl + ["L"]
        if reference_can_i_reset(step, results) or step == 7:
            stack.append((balance, 1, [], chance * Fraction(19, 37), spins + 1))
        else:
            stack.append((balance, step + 1, results, chance * Fraction(19, 37), spins + 1))
    return won, unfinished


@pytest.mark.parametrize("config, depth", [
    ((1, 10, 2, 3), 20),           # every run ends within a few spins
    ((0.5, 10, 1, 2), 40),         # thousands of paths, restarts and long progressions
    ((3, 20, 4, 8), 20),
    ((0.25, 10.004, 0.75, 1), 22),  # rounded amounts
])
def test_exact_solver_agrees_with_enumeration(config, depth):
    won, unfinished = enumerate_runs(*config, depth)
    assert unfinished < 1e-3
    exact = analyse.exact_success(*config)
    assert exact["method"] == "direct" and exact["error"] < 1e-12
    assert float(won) - 1e-12 <= exact["probability"] <= float(won + unfinished) + 1e-12


@pytest.mark.parametrize("config, probability", [
    ((5, 100, 0, 50), 1.0),        # goal reached before any spin
    ((5, 100, -3, 50), 1.0),
    ((5, 100, 20, 4.99), 0.0),     # the first stake does not fit above the loss floor
])
def test_runs_without_a_spin(config, probability):
    exact = analyse.exact_success(*config)
    assert exact == {"probability": probability, "states": 0, "expected_spins": 0.0, "error": 0.0,
                     "method": "no spin"}


def test_iteration_brackets_the_direct_solution(monkeypatch):
    direct = analyse.exact_success(2, 100, 10, 30)
    monkeypatch.setattr(analyse, "BLOCK_BUDGET_BYTES", 0)
    iterated = analyse.exact_success(2, 100, 10, 30)
    assert iterated["method"] == "iteration" and iterated["error"] <= 1e-12
    assert abs(iterated["probability"] - direct["probability"]) <= iterated["error"] + 1e-12


def test_stakes_that_round_to_nothing_are_refused():
    with pytest.raises(ValueError, match="no positive stake"):
        analyse.exact_success(0.001, 100, 10, 50)


def test_progression_rules_match_the_module():
    import Vesmira
    assert [Vesmira.bet_amount_per_step(step) for step in range(1, 8)] == list(analyse.STAKE_UNITS)
    for step in range(1, 8):
        for length in range(1, 4):
            for window in product("WL", repeat=length):
                assert bool(Vesmira.can_I_reset(step, list(window))) == analyse.reset_rule(step, window), (step, window)


def follow_chain(chain, numbers):
    """The chain's path on given wheel numbers: the answer and the spins used."""
    state = chain.start()
    used = 0
    while isinstance(state, tuple):
        won, lost = chain.moves(state)
        state = won if 1 <= numbers[used] <= 18 else lost
        used += 1
        if not chain._bets(state[0], state[1]):
            state = chain._absorbed(state[0])
    return ("yes" if state == analyse.SUCCESS else "no"), used


@pytest.mark.parametrize("config", [
    (0.125, 10, 1, 3),
    (0.35, 50.0, 4.2, 9.99),
    (0.1, 20.004, 1.5, 4),
    (1, 100, 10, 30),
])
def test_chain_moves_are_the_simulators_moves(monkeypatch, config):
    """On the same wheel numbers the chain and the product's simulator end
    after the same spin with the same answer, rounding included."""
    import random
    import Vesmira
    chain = analyse.Chain(*config)
    source = random.Random(5)
    drawn = []

    def recorded_spin():
        drawn.append(source.randrange(37))
        return drawn[-1]

    monkeypatch.setattr(Percentages, "spin_wheel", recorded_spin)
    for _ in range(300):
        drawn.clear()
        answer = Vesmira.Vesmira_Simulator(*config)
        assert (answer, len(drawn)) == follow_chain(chain, drawn)


def test_wilson_interval():
    low, high = analyse.wilson_interval(6400, 10000)
    assert low < 0.64 < high and math.isclose(high - low, 2 * 1.96 * math.sqrt(0.64 * 0.36 / 10000), rel_tol=1e-3)
    assert analyse.wilson_interval(0, 10000)[0] == 0.0 and analyse.wilson_interval(10000, 10000)[1] == 1.0


@pytest.mark.parametrize("config", [
    (5, 100, 20, 50),
    (2, 100, 10, 30),
    (0.125, 10, 1, 3),             # stakes and payouts rounded apart
    (1, 50.0, 5.0, 20.0),
])
def test_product_percentage_lies_within_four_standard_errors(config):
    Percentages.seed(20261216)
    percentage, low, high = analyse.product_percentage(*config)
    p = analyse.exact_success(*config)["probability"]
    standard_error = math.sqrt(p * (1 - p) / analyse.REPETITIONS)
    assert abs(percentage / 100 - p) <= 4 * standard_error, (percentage, 100 * p)
    assert low <= percentage <= high


def run_command(*arguments, without_display=False):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HOST_DIR, TOOLS_DIR,
                                                                      os.environ.get("PYTHONPATH")])))
    if without_display:
        env.pop("DISPLAY", None)
    return subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "analyse.py"), *arguments], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=300)


def test_command_prints_exact_percentages():
    result = run_command("--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "1", "5",
                         "--exact-only")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    rows = {line.split()[0]: line.split() for line in lines[2:]}
    assert float(rows["1"][1]) == pytest.approx(49.69, abs=0.01)
    assert float(rows["5"][1]) == pytest.approx(64.00, abs=0.01)


def test_command_prints_product_percentage_with_interval():
    result = run_command("--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "5", "--seed", "3")
    assert result.returncode == 0, result.stderr
    row = result.stdout.splitlines()[2].split()
    exact, product_percentage, low, high = float(row[1]), float(row[3]), float(row[4]), float(row[6])
    assert low <= product_percentage <= high and abs(product_percentage - exact) < 2.5


def test_command_refuses_a_base_unit_without_stake():
    result = run_command("--base-units", "0.001", "--exact-only")
    assert result.returncode == 2 and "makes no stake" in result.stderr


def test_command_without_display_asks_for_one_unless_exact_only():
    result = run_command("--base-units", "5", without_display=True)
    assert result.returncode == 2 and "needs an X display" in result.stderr
    assert run_command("--base-units", "5", "--exact-only", without_display=True).returncode == 0
