"""A host application frozen with PyInstaller, as host authors ship it.

A tiny host of the test's own (stand-in host modules and a page with the
anchor) is frozen into a onedir bundle with the plain recipe, no hidden-import
flags: the hook that the installed distribution registers must bring
everything that Vesmira imports from C at start-up. Slow (one PyInstaller
build); `make test-frozen` runs it.
"""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import wine_gaps
from test_host_page import strategy_options

pytestmark = pytest.mark.slow

HOST_FILES = {
    "Rotamat.py": '''
        """Stand-in automation module: the percentage calls nothing in it."""
    ''',
    "Percentages.py": """
        import random


        def spin_wheel():
            return random.randint(0, 36)
    """,
    "Live_Graph.py": """
        class LiveGraph:
            pass
    """,
    "index.html": """
        <select id="strategy" name="strategy">
                                                        <option value="Martingale">Martingale</option>
                                                        <option value="Quenthar">Quenthar</option> 
                                                        <option value="Fibonacci">Fibonacci</option>
        </select>
    """,
    # Imports the installer first, then the strategy, as a host does; the last
    # line of its output is what the test reads.
    "host.py": """
        import json
        import sys

        import Add_strategy_Vesmira
        import Vesmira

        percentage = Vesmira.Vesmira_Percentage(1, 100, 10, 30, True)
        print(json.dumps({
            "frozen": getattr(sys, "frozen", False),
            "bundle": sys._MEIPASS,
            "modules": [Vesmira.__file__, Add_strategy_Vesmira.__file__],
            "page": Add_strategy_Vesmira.file_path_html,
            "percentage": percentage,
            "percentage_type": type(percentage).__name__,
        }))
    """,
}


def host_env(**changes):
    """The environment without the test run's PYTHONPATH: the build must find
    the host modules beside the script, and the frozen program only in its
    bundle."""
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(changes)
    return {key: value for key, value in env.items() if value is not None}


@pytest.fixture(scope="module")
def frozen_host(tmp_path_factory):
    """Builds the host once; returns (source folder, frozen program)."""
    source = tmp_path_factory.mktemp("host")
    for name, text in HOST_FILES.items():
        (source / name).write_text(textwrap.dedent(text).lstrip("\n"))
    build = subprocess.run(
        [
            sys.executable,
            "-m",
            "PyInstaller",
            "--onedir",
            "host.py",
            "--add-data",
            "index.html:.",
            *wine_gaps.FREEZE_OPTIONS,
        ],
        cwd=source,
        env=host_env(),
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert build.returncode == 0, build.stderr[-4000:]
    program = source / "dist" / "host" / ("host.exe" if sys.platform == "win32" else "host")
    assert program.is_file(), build.stderr[-4000:]
    return source, program


def launch(program, **env_changes):
    return subprocess.run(
        [str(program)], cwd=program.parent, env=host_env(**env_changes), capture_output=True, text=True, timeout=300
    )


def test_frozen_host_imports_both_modules_on_every_launch(frozen_host):
    source, program = frozen_host
    bundle = program.parent
    for launch_number in (1, 2):
        result = launch(program)
        assert result.returncode == 0, f"launch {launch_number}:\n{result.stderr}"
        report = json.loads(result.stdout.splitlines()[-1])
        assert report["frozen"] is True
        for module_file in report["modules"]:
            assert os.path.commonpath([module_file, str(bundle)]) == str(bundle), module_file
        assert report["percentage_type"] == "float"
        assert 0.0 <= report["percentage"] <= 100.0
        assert report["page"] == os.path.join(report["bundle"], "index.html")

    # The installer edited the page bundled with the program, once over both
    # launches; the page the bundle was made from is untouched.
    bundled_page = Path(report["page"])
    options = strategy_options(bundled_page)
    assert options.count(("Vesmira", "Vesmira")) == 1, options
    assert options.index(("Vesmira", "Vesmira")) == options.index(("Quenthar", "Quenthar")) + 1
    assert ("Vesmira", "Vesmira") not in strategy_options(source / "index.html")


@pytest.mark.skipif(sys.platform == "win32", reason="X displays are Linux's: Windows has its desktop")
def test_frozen_host_without_display_fails_as_the_unfrozen_one(frozen_host):
    source, program = frozen_host
    frozen = launch(program, DISPLAY=None)
    unfrozen = subprocess.run(
        [sys.executable, "-c", "import Vesmira"],
        cwd=source,
        env=host_env(DISPLAY=None, PYTHONPATH=str(source)),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert frozen.returncode != 0 and unfrozen.returncode != 0
    for result in (frozen, unfrozen):
        assert "init Vesmira" in result.stderr, result.stderr
    error_line = unfrozen.stderr.strip().splitlines()[-1]
    assert error_line in frozen.stderr.splitlines(), frozen.stderr
