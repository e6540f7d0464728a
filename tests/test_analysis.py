"""The analysis command: the exact figures beside the product's own Monte
Carlo percentage; the command's table, JSON and plot. (The exact figures
themselves are tested in test_exact_chain.py.)"""
import json
import math

import pytest

import analyse
import exact_chain
import Percentages
from helpers import ROOT, run_tool


def test_command_on_the_iterative_path_prints_its_error_bound(monkeypatch, capsys):
    monkeypatch.setattr(exact_chain, "DIRECT_MAX_STATES", 0)
    assert analyse.main(["--balance", "100", "--goal", "10", "--max-loss", "30", "--base-units", "2",
                         "--exact-only"]) == 0
    row = capsys.readouterr().out.splitlines()[2]
    assert row.split()[0] == "2" and "by iteration" in row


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
    return run_tool("analyse.py", *arguments, cwd=ROOT, env_extra={"DISPLAY": None} if without_display else None)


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
