"""The analysis command: the exact figures beside the product's own Monte
Carlo percentage; the command's table, JSON and plot as a user meets them:
rows out as they are done, each base unit's Monte Carlo repeatable on its
own, a plot whose points all show and whose scale is named. (The exact
figures themselves are tested in test_exact_chain.py; how the command
ends under signals and broken streams in test_command_line.py.)"""

import json
import math
import sys

import numpy as np
import pytest

from tools import analyse
from tools import chain_solver
import Percentages
from testkit.helpers import ROOT, run_tool

pytestmark = pytest.mark.once


def test_command_on_the_iterative_path_prints_its_error_bound(monkeypatch, capsys):
    monkeypatch.setattr(chain_solver, "DIRECT_MAX_STATES", 0)
    assert (
        analyse.main(["--balance", "100", "--goal", "10", "--max-loss", "30", "--base-units", "2", "--exact-only"]) == 0
    )
    row = capsys.readouterr().out.splitlines()[2]
    assert row.split()[0] == "2" and "by iteration" in row


@pytest.mark.parametrize(
    "successes, low, high",
    [
        # The score formula with z = 1.959963984540054, the 97.5 % point of the
        # normal distribution, written out.
        (6400, 0.6305400659411297, 0.649352414515081),
        (0, 0.0, 0.00038399837067659573),
        (10000, 0.9996160016293234, 1.0),
        (1, 1.765267360112231e-05, 0.0005662688974013381),
    ],
)
def test_wilson_interval(successes, low, high):
    assert analyse.wilson_interval(successes, 10000) == pytest.approx((low, high), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize(
    "config",
    [
        (5, 100, 20, 50),
        (2, 100, 10, 30),
        (0.125, 10, 1, 3),  # stakes and payouts rounded apart
        (1, 50.0, 5.0, 20.0),
    ],
)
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
    result = run_command(
        "--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "1", "5", "--exact-only"
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    rows = {line.split()[0]: line.split() for line in lines[2:]}
    assert rows["1"][1] == "49.69" and rows["5"][1] == "64.00"  # two decimals
    exact = analyse.exact_success(5, 100, 20, 50)
    assert rows["5"][2] == f"{exact['expected_net']:+.2f}" and rows["5"][3] == f"{exact['expected_spins']:.1f}"


def test_command_json_with_the_product_percentage(tmp_path):
    plot = tmp_path / "risk.png"
    result = run_command(
        "--balance",
        "100",
        "--goal",
        "20",
        "--max-loss",
        "50",
        "--base-units",
        "1",
        "5",
        "--seed",
        "3",
        "--json",
        "--plot",
        str(plot),
    )
    assert result.returncode == 0, result.stderr
    rows = json.loads(result.stdout)
    assert [row["base_unit"] for row in rows] == [1, 5]
    for row in rows:
        assert set(row) == {
            "base_unit",
            "exact_probability",
            "expected_net",
            "expected_spins",
            "percentage",
            "ci_low",
            "ci_high",
        }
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


@pytest.mark.skipif(sys.platform == "win32", reason="X displays are Linux's: Windows has its desktop")
def test_command_without_display_asks_for_one_unless_exact_only():
    result = run_command("--base-units", "5", without_display=True)
    assert result.returncode == 2 and "needs an X display" in result.stderr
    assert run_command("--base-units", "5", "--exact-only", without_display=True).returncode == 0


@pytest.mark.parametrize("json_output", [False, True], ids=["table", "json"])
def test_table_rows_are_out_as_they_are_done_and_json_all_at_once(monkeypatch, capsys, json_output):
    """The output so far, seen when each base unit's figures start: the
    table's heading and each row before the next row's work; the JSON list
    only once every row is done, so that an interrupted command leaves
    nothing rather than half a list."""
    seen = []
    exact = analyse.exact_success

    def watched(base_unit, *arguments):
        seen.append(capsys.readouterr().out)
        return exact(base_unit, *arguments)

    monkeypatch.setattr(analyse, "exact_success", watched)
    argv = ["--base-units", "5", "2", "1", "--exact-only"] + (["--json"] if json_output else [])
    assert analyse.main(argv) == 0
    rest = capsys.readouterr().out
    if json_output:
        assert seen == ["", "", ""]
        rows = json.loads(rest)
        assert [row["base_unit"] for row in rows] == [5, 2, 1]
        assert set(rows[0]) == {"base_unit", "exact_probability", "expected_net", "expected_spins"}
    else:
        assert [len(part.splitlines()) for part in seen] == [2, 1, 1]
        assert seen[1].split()[0] == "5" and seen[2].split()[0] == "2"


def test_seed_makes_each_base_units_percentage_repeatable_on_its_own():
    def percentages(*units):
        arguments = analyse.parse_arguments(["--seed", "1", "--base-units", *units])
        return {row["base_unit"]: row["percentage"] for row in analyse.analyse(arguments, analyse._quiet)}

    alone = percentages("5")
    assert percentages("1", "5")[5] == percentages("5", "2")[5] == alone[5]
    assert percentages("5", "1") == percentages("1", "5")
    other_seed = analyse.parse_arguments(["--seed", "2", "--base-units", "5"])
    assert [row["percentage"] for row in analyse.analyse(other_seed, analyse._quiet)] != [alone[5]]


def test_wide_base_units_keep_the_columns_aligned():
    rows = [
        {
            "base_unit": unit,
            "exact_probability": 0.5,
            "expected_net": -1.0,
            "expected_spins": 10.0,
            "states": 100,
            "method": "direct",
            "error": 0.0,
        }
        for unit in (0.01, 123456789.25)
    ]
    width = analyse.unit_width([row["base_unit"] for row in rows])
    lines = [analyse.table_header(True, width)] + [analyse.table_line(row, width) for row in rows]
    assert len({len(line) for line in lines}) == 1


def test_nothing_on_standard_error_without_a_terminal():
    result = run_command("--base-units", "5", "1", "--seed", "3")
    assert result.returncode == 0 and result.stderr == ""
    assert len(result.stdout.splitlines()) == 4


def _pixels_near(figure, axes, points, colour, reach=5):
    """For each data point of `axes`, the pixels of `colour` within `reach`
    pixels of it in the rendered figure."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    image = np.asarray(canvas.buffer_rgba())[:, :, :3].astype(int)
    matches = np.abs(image - np.array(colour)).sum(axis=2) < 40
    counts = []
    for x, y in axes.transData.transform(points):
        row, column = round(image.shape[0] - y), round(x)
        counts.append(int(matches[row - reach : row + reach + 1, column - reach : column + reach + 1].sum()))
    return counts


@pytest.mark.parametrize("units, log_scale", [((0.1, 0.5, 1, 5), True), ((1, 2, 5), False)])
def test_plot_shows_the_products_points_on_the_exact_ones_and_names_its_scale(units, log_scale):
    """The product's percentage drawn exactly on the exact value still
    shows; a log-scaled axis says so."""
    rows = [
        {
            "base_unit": unit,
            "exact_probability": 0.5,
            "expected_net": -1.0,
            "expected_spins": 10.0,
            "percentage": 50.0,
            "ci_low": 50.0,
            "ci_high": 50.0,
        }
        for unit in units
    ]
    arguments = analyse.parse_arguments(["--exact-only", "--base-units", "1"])
    figure = analyse.plot_figure(rows, arguments)
    orange = (255, 127, 14)
    assert min(_pixels_near(figure, figure.axes[0], [(unit, 50.0) for unit in units], orange)) >= 9
    x_label = figure.axes[-1].get_xlabel()
    assert ("log scale" in x_label) == log_scale
    assert figure.axes[-1].get_xscale() == ("log" if log_scale else "linear")


def test_a_chain_found_too_large_only_once_built_ends_with_one_line(monkeypatch, capsys):
    from tools import chain_builder

    monkeypatch.setattr(chain_builder, "MAX_STATES", 100)
    monkeypatch.setattr(analyse, "size_error", lambda *amounts: None)  # let it past the early check
    assert (
        analyse.main(["--exact-only", "--balance", "100", "--goal", "20", "--max-loss", "50", "--base-units", "1"]) == 1
    )
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "too large for the exact solver" in err
