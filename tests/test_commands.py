"""The analysis command's output as a user meets it: rows out as they are
done, each base unit's Monte Carlo repeatable on its own, a plot whose
points all show and whose scale is named; the demo without a display."""
import json

import numpy as np
import pytest

import analyse
from helpers import ROOT, run_tool


@pytest.mark.parametrize("json_output", [False, True], ids=["table", "json"])
def test_each_row_is_out_before_the_next_is_computed(monkeypatch, capsys, json_output):
    """The output so far, seen when each base unit's figures start."""
    seen = []
    exact = analyse.exact_success

    def watched(base_unit, *arguments):
        seen.append(capsys.readouterr().out)
        return exact(base_unit, *arguments)

    monkeypatch.setattr(analyse, "exact_success", watched)
    argv = ["--base-units", "5", "2", "1", "--exact-only"] + (["--json"] if json_output else [])
    assert analyse.main(argv) == 0
    rest = capsys.readouterr().out
    printed = "".join(seen) + rest
    assert [len(part.splitlines()) for part in seen] == [2, 1, 1] if not json_output else [1, 1, 1]
    if json_output:
        rows = json.loads(printed)
        assert [row["base_unit"] for row in rows] == [5, 2, 1]
        assert set(rows[0]) == {"base_unit", "exact_probability", "expected_net", "expected_spins"}
        assert json.loads(seen[1].lstrip(" [\n")) == rows[0]
    else:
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
    rows = [{"base_unit": unit, "exact_probability": 0.5, "expected_net": -1.0, "expected_spins": 10.0,
             "states": 100, "method": "direct", "error": 0.0} for unit in (0.01, 123456789.25)]
    width = analyse.unit_width([row["base_unit"] for row in rows])
    lines = [analyse.table_header(True, width)] + [analyse.table_line(row, width) for row in rows]
    assert len({len(line) for line in lines}) == 1


def test_nothing_on_standard_error_without_a_terminal():
    result = run_tool("analyse.py", "--base-units", "5", "1", "--seed", "3", cwd=ROOT)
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
        counts.append(int(matches[row - reach:row + reach + 1, column - reach:column + reach + 1].sum()))
    return counts


@pytest.mark.parametrize("units, log_scale", [((0.1, 0.5, 1, 5), True), ((1, 2, 5), False)])
def test_plot_shows_the_products_points_on_the_exact_ones_and_names_its_scale(units, log_scale):
    """The product's percentage drawn exactly on the exact value still
    shows; a log-scaled axis says so."""
    rows = [{"base_unit": unit, "exact_probability": 0.5, "expected_net": -1.0, "expected_spins": 10.0,
             "percentage": 50.0, "ci_low": 50.0, "ci_high": 50.0} for unit in units]
    arguments = analyse.parse_arguments(["--exact-only", "--base-units", "1"])
    figure = analyse.plot_figure(rows, arguments)
    orange = (255, 127, 14)
    assert min(_pixels_near(figure, figure.axes[0], [(unit, 50.0) for unit in units], orange)) >= 9
    x_label = figure.axes[-1].get_xlabel()
    assert ("log scale" in x_label) == log_scale
    assert figure.axes[-1].get_xscale() == ("log" if log_scale else "linear")


def test_demo_without_a_display_stops_before_any_work(tmp_path):
    result = run_tool("demo.py", "--data-dir", str(tmp_path), cwd=ROOT, env_extra={"DISPLAY": None}, timeout=120)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.count("\n") == 1 and "needs an X display" in result.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("command", ["demo.py", "analyse.py"])
def test_a_bad_setting_read_at_a_host_modules_import_stops_with_one_line(tmp_path, command):
    # A fresh process: the simulated wheel reads its seed when it is imported,
    # so only a command that checks the settings first gets to say which.
    arguments = ["--data-dir", str(tmp_path)] if command == "demo.py" else ["--exact-only"]
    result = run_tool(command, *arguments, cwd=ROOT, env_extra={"SIMHOST_SEED": "abc"}, timeout=120)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.count("\n") == 1 and "SIMHOST_SEED" in result.stderr
    assert list(tmp_path.iterdir()) == []


def test_a_chain_found_too_large_only_once_built_ends_with_one_line(monkeypatch, capsys):
    import exact_chain
    monkeypatch.setattr(exact_chain, "MAX_STATES", 100)
    monkeypatch.setattr(analyse, "size_error", lambda *amounts: None)   # let it past the early check
    assert analyse.main(["--exact-only", "--balance", "100", "--goal", "20", "--max-loss", "50",
                         "--base-units", "1"]) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "too large for the exact solver" in err
