"""The Windows page's commands, run as the page gives them (its blocks
named in test_docs.WINDOWS_RECIPES), in a Command Prompt of the Windows
interpreter under test: the wheel installed into a host's folder from the
index and from a wheelhouse, the host started from its folder (a live run
at its simulated table, the page edited), an upgrade, a frozen host, a
frozen host in UTF-8 mode, and a host that ships the embeddable CPython.

`py -3.12` is the launcher the page assumes; here it is the interpreter
running the tests, so the commands run only in a Windows 3.12. They need
the index (pip) and the wheel that `make wheel-windows` leaves in dist/.
`make test-windows-page` runs them under Wine."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import wine_gaps
from platform_facts import WINDOWS
from testkit.helpers import HOST_DIR, ROOT
from test_docs import named_block
from tools.release import version
from vesmira_hostcheck._installed import check_folder

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not WINDOWS, reason="the Windows page's commands run in a Windows Command Prompt"),
    pytest.mark.skipif(sys.version_info[:2] != (3, 12), reason="the Windows page's commands name Python 3.12"),
]

LAUNCHER = "py -3.12 "
WHEEL = f"vesmira-{version()}-cp312-cp312-win_amd64.whl"
OPTION = '<option value="Vesmira">Vesmira</option>'
NEWCOMER_HOST = Path(ROOT, "tests", "newcomer_host")
MINUTES = 60


def batch(name: str) -> str:
    """The page's block as a batch file that stops at the first command
    that fails: the launcher is this interpreter."""
    lines = []
    for line in named_block(name).splitlines():
        if line.startswith(LAUNCHER):
            line = f'"{sys.executable}" {line.removeprefix(LAUNCHER)}'
            if " -m PyInstaller " in line:
                line = " ".join([line, *wine_gaps.FREEZE_OPTIONS])
        else:
            assert line.startswith("cd /d "), f"{name}: a command the page gives that this test cannot run: {line}"
        lines += [line, "if errorlevel 1 exit /b 1"]
    return "\r\n".join(["@echo off", *lines, ""])


@pytest.fixture(scope="module")
def environment():
    variables = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    variables["PYTHONUTF8"] = "0"
    if wine_gaps.UNDER_WINE:
        variables["PIP_NO_BUILD_ISOLATION"] = "0"  # see wine_gaps.NO_ISOLATED_BUILD
        # See wine_gaps.MISSING_RUNTIME_CALLS.
        variables["PIP_CONSTRAINT"] = str(Path(ROOT, "scripts", "windows", "constraints.txt"))
    return variables


def run(name: str, cwd: Path, environment: dict[str, str], timeout: float = 20 * MINUTES) -> str:
    script = cwd / f"{name}.bat"
    script.write_text(batch(name), encoding="ascii")
    output = unused(cwd, f"{name}.out")
    # Output to a file of its own, not a pipe: a program the commands start
    # may start another that outlives them holding it (Wine's desktop, say).
    with open(output, "wb") as stream:
        finished = subprocess.run(
            ["cmd", "/c", str(script)],
            cwd=cwd,
            env=environment,
            stdout=stream,
            stderr=subprocess.STDOUT,
            timeout=timeout,
        )
    text = output.read_text(errors="replace")
    assert finished.returncode == 0, f"{name}:\n{text}"
    return text


def unused(folder: Path, name: str) -> Path:
    """A new file's name in `folder`: the files a run wrote to may be held
    open after it by what it started."""
    number = 0
    while (path := folder / f"{number}-{name}").exists():
        number += 1
    return path


def started(cwd: Path, command: list[str], environment: dict[str, str]) -> str:
    """What a program prints (standard output), once it has ended well."""
    out_path, err_path = unused(cwd, "out.txt"), unused(cwd, "err.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        finished = subprocess.run(command, cwd=cwd, env=environment, stdout=out, stderr=err, timeout=5 * MINUTES)
    assert finished.returncode == 0, err_path.read_text(errors="replace")
    return out_path.read_text(errors="replace").strip()


def new_host(folder: Path) -> Path:
    """The newcomer's host with its page, and the wheel beside them."""
    shutil.copytree(NEWCOMER_HOST, folder, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(Path(HOST_DIR, "index.html"), folder)
    shutil.copy(folder.parent / WHEEL, folder)
    return folder


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    folder = tmp_path_factory.mktemp("windows-page")
    if not Path(ROOT, "dist", WHEEL).is_file():
        pytest.fail(f"dist/{WHEEL} is missing: make wheel-windows-one PYTHON=3.12")
    shutil.copy(Path(ROOT, "dist", WHEEL), folder)
    return folder


def played(output: str, host: Path) -> dict:
    report = json.loads(output.strip().splitlines()[-1])
    assert report["stored"]["record"][7] in ("Won", "Lost"), report
    assert (host / "index.html").read_text().count(OPTION) == 1
    return report


def test_installed_started_and_upgraded_as_the_page_says(work, environment):
    host = new_host(work / "host")
    environment = dict(environment, HOST=str(host))
    run("windows-install", work, environment)
    assert check_folder(str(host))[0] == "PASS", check_folder(str(host))
    report = played(run("windows-start-host", work, environment), host)
    assert all(path.startswith(str(host)) for path in report["modules"])
    run("windows-upgrade", work, environment)
    assert check_folder(str(host)) == ("PASS", f"vesmira {version()} in HOST_FOLDER: every file as its RECORD lists it")


def test_installed_from_a_wheelhouse_without_the_index(work, environment):
    host = new_host(work / "offline-host")
    environment = dict(environment, HOST=str(host))
    run("windows-wheelhouse", work, environment)
    offline = dict(environment, PIP_INDEX_URL="http://127.0.0.1:9/nowhere")  # any use of an index fails
    run("windows-install-offline", work, offline)
    played(run("windows-start-host", work, environment), host)


def test_a_host_that_ships_the_embeddable_cpython(work, environment):
    """The embeddable interpreter in HOST\\python with the page's ._pth
    finds the host's modules and the installed ones in HOST."""
    host = work / "host"
    if not (host / "Vesmira.pyd").is_file():
        pytest.skip("needs the host installed by the test before")
    # The PSF's embeddable package as make wheel-windows unpacked and checked it.
    embeddable = Path(os.environ.get("VESMIRA_WINDOWS_PYTHON_ROOT", "."), "python")
    if not (embeddable / "python312._pth").is_file():
        pytest.skip("no embeddable CPython 3.12 here (VESMIRA_WINDOWS_PYTHON_ROOT)")
    shutil.copytree(embeddable, host / "python")
    if wine_gaps.UNDER_WINE:
        (host / "python" / "_wmi.pyd").unlink()  # see wine_gaps.NO_WMI: platform falls back without it
    (host / "python" / "python312._pth").write_text(named_block("embeddable-pth"), encoding="ascii")
    report = json.loads(started(host, [str(host / "python" / "python.exe"), "host.py"], environment).splitlines()[-1])
    assert all(path.startswith(str(host)) for path in report["modules"])


def test_a_frozen_host_as_the_page_freezes_it(work, environment):
    host = new_host(work / "frozen-host")
    run("windows-freeze", host, environment, timeout=30 * MINUTES)
    bundle = host / "dist" / "host"
    played(started(host, [str(bundle / "host.exe")], environment), bundle / "_internal")


UTF8_HOST = """\
import json
import sys

with open("data.json") as file:
    print(json.dumps({"utf8_mode": sys.flags.utf8_mode, "data": json.load(file)}))
"""


def test_a_host_frozen_in_utf8_mode_reads_utf8_files(work, environment):
    """The page's line freezes a host whose text files are read as UTF-8,
    whatever the code page; a data file is read as read_data_from_file
    reads it (open without an encoding)."""
    host = work / "utf8-host"
    host.mkdir()
    (host / "host.py").write_text(UTF8_HOST, encoding="ascii")
    (host / "index.html").write_text("<html></html>\n", encoding="ascii")
    (host / "data.json").write_bytes('{"name": "café Łódź"}'.encode())
    run("windows-freeze-utf8", host, environment, timeout=30 * MINUTES)
    output = started(host, [str(host / "dist" / "host" / "host.exe")], environment)
    assert json.loads(output.splitlines()[-1]) == {"utf8_mode": 1, "data": {"name": "café Łódź"}}
