"""The analysis: exact success probability, expected net result and
expected spins of a simulated run on a fair single-zero wheel, against
brute-force enumeration and against the product's own Monte Carlo
percentage; the command's table, JSON and plot."""
import json
import math
import os
import subprocess
import sys
from collections import defaultdict
from fractions import Fraction
from itertools import product

import numpy as np
import pytest

import analyse
import Percentages
from helpers import HOST_DIR, ROOT, TOOLS_DIR
from strategy_rules import STAKE_UNITS as UNITS, can_I_reset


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
        if can_I_reset(step, results):
            stack.append((paid, 1, [], chance * Fraction(18, 37), spins + 1))
        else:
            stack.append((paid, step - 1 if step in (6, 7) else step + 1, results, chance * Fraction(18, 37), spins + 1))
        results = results_wl + ["L"]
        if can_I_reset(step, results) or step == 7:
            stack.append((balance, 1, [], chance * Fraction(19, 37), spins + 1))
        else:
            stack.append((balance, step + 1, results, chance * Fraction(19, 37), spins + 1))
    return won, unfinished


def follow_distribution(base_unit, initial_balance, goal, max_loss, spins):
    """Every run followed spin by spin as a distribution over (balance, step,
    full outcome list since the restart), merging equal ones. Returns the
    expected net result of the runs that ended, the expected number of
    spins counted so far, and the chance of a run still going."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    going = {(initial_balance, 1, ()): 1.0}
    net, expected_spins = 0.0, 0.0
    for _ in range(spins + 1):
        following = defaultdict(float)
        for (balance, step, results_wl), chance in going.items():
            bet_amount = round(UNITS[step - 1] * base_unit, 2)
            if not (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal):
                net += chance * (balance - initial_balance)
                continue
            expected_spins += chance
            balance = round(balance - bet_amount, 2)
            won = results_wl + ("W",)
            paid = balance + round(2 * UNITS[step - 1] * base_unit, 2)
            if can_I_reset(step, list(won)):
                following[(paid, 1, ())] += chance * 18 / 37
            else:
                following[(paid, step - 1 if step in (6, 7) else step + 1, won)] += chance * 18 / 37
            lost = results_wl + ("L",)
            if can_I_reset(step, list(lost)) or step == 7:
                following[(balance, 1, ())] += chance * 19 / 37
            else:
                following[(balance, step + 1, lost)] += chance * 19 / 37
        going = following
    return net, expected_spins, sum(going.values())


SMALL_CONFIGURATIONS = [
    ((1, 10, 2, 3), 20),           # every run ends within a few spins
    ((0.5, 10, 1, 2), 40),         # thousands of paths, restarts and long progressions
    ((3, 20, 4, 8), 20),
    ((0.25, 10.004, 0.75, 1), 22),  # rounded amounts
]


@pytest.mark.parametrize("config, depth", SMALL_CONFIGURATIONS)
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
    assert exact == {"probability": probability, "expected_net": 0.0, "expected_spins": 0.0, "states": 0,
                     "error": 0.0, "net_error": 0.0, "spins_error": 0.0, "method": "no spin"}


@pytest.mark.parametrize("config", [c for c, _ in SMALL_CONFIGURATIONS])
@pytest.mark.parametrize("method", ["direct", "iteration"])
def test_expected_net_and_spins_agree_with_enumeration(monkeypatch, config, method):
    """Both solvers' expected net result and expected spins against the
    runs followed spin by spin until almost none is still going."""
    net, spins, going = follow_distribution(*config, 3000)
    assert going < 1e-12
    if method == "iteration":
        monkeypatch.setattr(analyse, "BLOCK_BUDGET_BYTES", 0)
    exact = analyse.exact_success(*config)
    assert exact["method"] == method
    assert exact["net_error"] < 1e-8 and exact["spins_error"] < 1e-8
    assert exact["expected_net"] == pytest.approx(net, rel=1e-9, abs=1e-9)
    assert exact["expected_spins"] == pytest.approx(spins, rel=1e-9)


def test_expected_net_is_the_house_edge_on_the_money_staked():
    """A fair single-zero wheel takes 1/37 of every stake on average, so the
    expected net result is -1/37 of the expected money staked; the chain's
    net and the stake per state, solved apart, must agree."""
    chain = analyse.Chain(0.5, 10, 1, 2)
    chain.build()
    order, win_to, lose_to, success, net = analyse._ordered_system(chain)
    staked = np.array([chain.stakes[chain.states[i][1]] for i in order])
    solution = analyse._solve_direct(win_to, lose_to, np.column_stack([net, staked]), analyse._quiet, "test")
    start = order.index(0)
    assert solution[start, 0] == pytest.approx(-solution[start, 1] / 37, rel=1e-9)
    assert analyse.exact_success(0.5, 10, 1, 2)["expected_net"] == pytest.approx(solution[start, 0], rel=1e-12)


def test_iteration_brackets_the_direct_solution(monkeypatch):
    direct = analyse.exact_success(2, 100, 10, 30)
    monkeypatch.setattr(analyse, "BLOCK_BUDGET_BYTES", 0)
    iterated = analyse.exact_success(2, 100, 10, 30)
    assert iterated["method"] == "iteration" and iterated["error"] <= 1e-12
    assert abs(iterated["probability"] - direct["probability"]) <= iterated["error"] + 1e-12
    assert abs(iterated["expected_spins"] - direct["expected_spins"]) <= iterated["spins_error"] + 1e-9
    assert abs(iterated["expected_net"] - direct["expected_net"]) <= iterated["net_error"] + 1e-9


def test_command_on_the_iterative_path_prints_its_error_bound(monkeypatch, capsys):
    monkeypatch.setattr(analyse, "BLOCK_BUDGET_BYTES", 0)
    assert analyse.main(["--balance", "100", "--goal", "10", "--max-loss", "30", "--base-units", "2",
                         "--exact-only"]) == 0
    row = capsys.readouterr().out.splitlines()[2]
    assert row.split()[0] == "2" and "by iteration" in row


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


def test_command_prints_exact_figures():
    result = run_command("--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "1", "5",
                         "--exact-only")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    rows = {line.split()[0]: line.split() for line in lines[2:]}
    assert rows["1"][1] == "49.69" and rows["5"][1] == "64.00"   # two decimals
    exact = analyse.exact_success(5, 100, 20, 50)
    assert rows["5"][2] == f"{exact['expected_net']:+.2f}" and rows["5"][3] == f"{exact['expected_spins']:.1f}"


def test_command_json_with_the_product_percentage(tmp_path):
    plot = tmp_path / "risk.png"
    result = run_command("--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "1", "5",
                         "--seed", "3", "--json", "--plot", str(plot))
    assert result.returncode == 0, result.stderr
    rows = json.loads(result.stdout)
    assert [row["base_unit"] for row in rows] == [1, 5]
    for row in rows:
        assert set(row) == {"base_unit", "exact_probability", "expected_net", "expected_spins", "percentage",
                            "ci_low", "ci_high"}
        exact = analyse.exact_success(row["base_unit"], 100, 20, 50)
        assert row["exact_probability"] == exact["probability"] and 0 <= row["exact_probability"] <= 1
        assert row["expected_net"] == exact["expected_net"] < 0 < row["expected_spins"] == exact["expected_spins"]
        assert row["ci_low"] <= row["percentage"] <= row["ci_high"]
        assert abs(row["percentage"] - 100 * row["exact_probability"]) < 2.5
    from PIL import Image
    assert Image.open(plot).size[0] > 400


def test_command_json_exact_only():
    result = run_command("--base-units", "5", "--exact-only", "--json")
    assert result.returncode == 0, result.stderr
    [row] = json.loads(result.stdout)
    assert set(row) == {"base_unit", "exact_probability", "expected_net", "expected_spins"}


def test_command_help_renders_the_percent_sign():
    result = run_command("--help")
    assert result.returncode == 0 and "95 % confidence" in " ".join(result.stdout.split()) and "%%" not in result.stdout


def test_command_without_display_asks_for_one_unless_exact_only():
    result = run_command("--base-units", "5", without_display=True)
    assert result.returncode == 2 and "needs an X display" in result.stderr
    assert run_command("--base-units", "5", "--exact-only", without_display=True).returncode == 0
