"""The documentation's code runs as written.

Every Python session in the pages (a fenced `pycon` block) is run as a
doctest, page by page in a fresh interpreter with the simulated host on its
path. Every `make` command in a shell block names a target of the Makefile,
and the options it passes to the demos or the analysis are accepted by that
command's own parser. The host guide's install, type-check and freeze
recipes (the shell blocks named in RECIPES) are run as they stand against a
wheel built from this checkout, with a pip, mypy and PyInstaller of their
own, in the slow tests. Any other code block fails the tests, so none is
left untried."""

import ast
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from test_host_page import strategy_options
from test_newcomer_host import assert_correct_run
from testkit.helpers import HOST_DIR, ROOT, run_python
from tools.release import substitute
from vesmira_hostcheck._installed import check_folder

pytestmark = pytest.mark.once

DOCS = Path(ROOT) / "docs"
FENCE = re.compile(r"^(`{3,})(.*)$")


def fenced_blocks(page):
    """(language, :name: option or None, body) of each fenced block of a
    Markdown page, in order; a `{code-block} LANGUAGE` block's options are
    not part of its body. The version is written in, as Sphinx does."""
    blocks = []
    lines = iter(substitute(page.read_text(encoding="utf-8")).splitlines())
    for line in lines:
        opening = FENCE.match(line)
        if not opening:
            continue
        fence, info = opening[1], opening[2].strip()
        body = []
        for line in lines:
            if line == fence:
                break
            body.append(line)
        name = None
        if info.startswith("{code-block}"):
            info = info.removeprefix("{code-block}").strip()
            while body and body[0].startswith(":"):
                option, _, value = body.pop(0)[1:].partition(":")
                if option == "name":
                    name = value.strip()
            if body and not body[0].strip():
                body.pop(0)
        blocks.append((info, name, "\n".join(body) + "\n"))
    return blocks


def pages():
    return sorted(path for path in DOCS.rglob("*.md") if "_build" not in path.parts)


def named_block(name):
    found = [body for page in pages() for _, block_name, body in fenced_blocks(page) if block_name == name]
    assert len(found) == 1, f"one shell block named {name} in docs/, found {len(found)}"
    return found[0]


PAGES_WITH_SESSIONS = [page for page in pages() if any(info == "pycon" for info, _, _ in fenced_blocks(page))]


@pytest.mark.parametrize("page", PAGES_WITH_SESSIONS, ids=lambda page: str(page.relative_to(DOCS)))
def test_python_sessions_in_the_docs_run_as_shown(page, tmp_path):
    sessions = "\n".join(body for info, _, body in fenced_blocks(page) if info == "pycon")
    text = tmp_path / "sessions.txt"
    text.write_text(sessions, encoding="utf-8")
    finished = run_python(
        f"""
        import doctest, sys
        failed, _ = doctest.testfile({str(text)!r}, module_relative=False, optionflags=doctest.ELLIPSIS)
        sys.exit(1 if failed else 0)
    """,
        cwd=tmp_path,
    )
    assert finished.returncode == 0, finished.stdout + finished.stderr


MAKE_LINE = re.compile(r"^make ([a-z-]+)(?: ARGS=\"([^\"]*)\")?\s*(?:#.*)?$")
# The make targets that pass ARGS to a command, and the command's module.
COMMANDS = {"demo": "demo", "analyse": "analyse", "demo-web": "demo_web"}


def makefile():
    with open(f"{ROOT}/Makefile", encoding="utf-8") as stream:
        return stream.read()


def make_commands():
    return [
        (page, line.strip())
        for page in pages()
        for info, _, body in fenced_blocks(page)
        if info == "sh"
        for line in body.splitlines()
        if line.strip().startswith("make ")
    ]


@pytest.mark.parametrize("page, line", make_commands(), ids=lambda value: getattr(value, "name", value))
def test_make_commands_in_the_docs_name_targets_and_options_that_exist(page, line, tmp_path):
    command = MAKE_LINE.match(line)
    assert command, f"{page.name}: not a make command the docs can show: {line}"
    target, arguments = command.groups()
    assert target in re.findall(r"^([a-z][a-z-]*):(?!=)", makefile(), re.MULTILINE), f"{page.name}: no target {target}"
    if arguments is None:
        return
    assert target in COMMANDS, f"{page.name}: {target} takes no ARGS"
    module = COMMANDS[target]
    if module == "demo_web" and sys.platform == "win32":
        pytest.skip("the web demo's host is Linux's: its browser guard uses prctl, process groups and /proc")
    parse = f"import sys; from tools import {module}; {module}.parse_arguments(sys.argv[1:])"
    parsed = subprocess.run(
        [sys.executable, "-c", parse, *shlex.split(arguments)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert parsed.returncode == 0, f"{page.name}: {line}\n{parsed.stdout}{parsed.stderr}"


# The shell blocks the slow test runs, by name.
RECIPES = ("install-unfrozen-host", "upgrade-unfrozen-host", "typecheck-host", "freeze-host", "compile-host-nuitka")
# The Windows page's commands, run under Windows (tests/test_windows_page.py).
WINDOWS_RECIPES = (
    "windows-install",
    "windows-start-host",
    "windows-upgrade",
    "windows-wheelhouse",
    "windows-install-offline",
    "windows-freeze",
    "windows-freeze-utf8",
)
# The checker's examples, run by the checker's own tests (the GUI host's by
# test_gui_host).
CHECKER_EXAMPLES = ("check-own-host", "check-web-host", "check-gui-host")
# Fenced blocks that hold no code: MyST's directives (the files that a
# literalinclude shows are the GUI host's, run by test_gui_host), and text (a
# command's synopsis or what it prints).
DIRECTIVES = ("{toctree}", "{include}", "{literalinclude}", "text")


def test_every_code_block_in_the_docs_is_run_or_checked():
    untried = []
    for page in pages():
        for info, name, body in fenced_blocks(page):
            if info == "pycon" or info.startswith(DIRECTIVES) or name in RECIPES + WINDOWS_RECIPES + CHECKER_EXAMPLES:
                continue
            if info == "sh" and all(line.startswith("make ") for line in body.strip().splitlines()):
                continue
            untried.append(f"{page.relative_to(DOCS)}: {info} block {name or body.splitlines()[0]!r}")
    assert not untried, "code blocks no test runs:\n" + "\n".join(untried)


def test_the_block_reader_finds_names_and_bodies(tmp_path):
    page = tmp_path / "page.md"
    page.write_text(
        "text\n\n```{code-block} sh\n:name: recipe\n\necho one\n```\n\n```pycon\n>>> 1\n1\n```\n", encoding="utf-8"
    )
    assert fenced_blocks(page) == [("sh", "recipe", "echo one\n"), ("pycon", None, ">>> 1\n1\n")]


TYPED_HOST = """\
import Add_strategy_Vesmira
import Vesmira


def chance(base_unit: float) -> float:
    return Vesmira.Vesmira_Percentage(base_unit, 100, 20, 50, quiet=True)


print(chance(1), Add_strategy_Vesmira.file_path_html)
"""

# The host the Nuitka recipe compiles: an estimate with a seeded wheel, on
# one line, then the newcomer's live run (its host script, as `play`).
COMPILED_HOST = """\
import json
import random

import Add_strategy_Vesmira
import Percentages
import Rotamat
import Vesmira

random.seed(7)
estimate = Vesmira.Vesmira_Percentage(1, 100, 10, 30, quiet=True)
compiled = [hasattr(module, "__compiled__") for module in (Rotamat, Percentages)]
print(json.dumps({"estimate": estimate, "compiled": compiled}))

import play
"""

NEWCOMER_HOST = Path(ROOT) / "tests" / "newcomer_host"


@pytest.fixture(scope="module")
def recipe_environment(tmp_path_factory):
    """The environment the recipes run in: a wheel built from the checkout
    (WHEEL), and first on PATH an environment of their own for pip, mypy,
    PyInstaller and Nuitka that holds no copy of the modules or their
    stubs, as on a host author's machine: whatever they find, they find
    where the recipe put it."""
    folder = tmp_path_factory.mktemp("recipes")
    wheels = folder / "wheels"
    subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "wheel",
            "-q",
            "--no-deps",
            "--no-build-isolation",
            "-Cbuild-dir=build/docs-recipe",
            "-w",
            str(wheels),
            ".",
        ],
        cwd=ROOT,
        check=True,
        timeout=1800,
    )
    (wheel,) = wheels.glob("*.whl")
    tools = folder / "tools"
    subprocess.run([sys.executable, "-m", "venv", str(tools)], check=True, timeout=300)
    subprocess.run([str(tools / "bin" / "python"), "-m", "pip", "install", "-q", "mypy"], check=True, timeout=900)
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environment.update(WHEEL=str(wheel), PATH=os.pathsep.join([str(tools / "bin"), environment["PATH"]]))
    return environment


def new_host(folder, script):
    """A host in `folder`: the newcomer's modules, the simulated host's page
    and `script` as host.py."""
    shutil.copytree(NEWCOMER_HOST, folder, ignore=shutil.ignore_patterns("__pycache__"))
    (folder / "host.py").write_text(script, encoding="utf-8")
    shutil.copy(Path(HOST_DIR) / "index.html", folder)
    return folder


def run_block(name, cwd, environment):
    finished = subprocess.run(
        ["sh", "-e", "-c", named_block(name)],
        env=environment,
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=1800,
    )
    assert finished.returncode == 0, f"{name}:\n{finished.stdout}{finished.stderr}"


@pytest.mark.slow
def test_the_host_guides_install_typecheck_and_freeze_recipes_work(recipe_environment, tmp_path):
    environment = dict(recipe_environment)
    host = new_host(tmp_path / "host", TYPED_HOST)
    environment["HOST"] = str(host)
    run_block("install-unfrozen-host", tmp_path, environment)
    # The modules import from the host's folder, the page beside them gets
    # the option, and the Xlib that works on a bare X server is the one there.
    imported = subprocess.run(
        [
            sys.executable,
            "-c",
            "import Add_strategy_Vesmira, Vesmira, Xlib; "
            "print(Add_strategy_Vesmira.file_path_html, Vesmira.__file__, Xlib.__version__)",
        ],
        cwd=host,
        env=environment,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert imported.returncode == 0, imported.stderr
    page, module, xlib_version = imported.stdout.split(" ", 2)
    assert page == str(host / "index.html") and module.startswith(str(host))
    assert ast.literal_eval(xlib_version) >= (0, 33)
    assert '<option value="Vesmira">Vesmira</option>' in (host / "index.html").read_text()
    # The upgrade over the same wheel leaves the folder as the wheel's record says.
    run_block("upgrade-unfrozen-host", tmp_path, environment)
    assert check_folder(str(host))[0] == "PASS", check_folder(str(host))

    # The recipe checks every module of the host, under --strict: the
    # newcomer's are not annotated, so the typed ones take their places.
    gui_host = Path(ROOT) / "docs" / "host-guide" / "gui_host"
    for typed in (
        Path(ROOT) / "tests" / "typed_host" / "Rotamat.py",
        gui_host / "Live_Graph.py",
        gui_host / "Percentages.py",
    ):
        shutil.copy(typed, host)
    run_block("typecheck-host", tmp_path, environment)

    frozen = new_host(tmp_path / "frozen", TYPED_HOST)
    run_block("freeze-host", frozen, environment)
    bundle = frozen / "dist" / "host"
    started = subprocess.run(
        [str(bundle / "host")], cwd=frozen, env=environment, capture_output=True, text=True, timeout=300
    )
    assert started.returncode == 0, started.stderr
    assert started.stdout.split()[-1] == str(bundle / "_internal" / "index.html")
    assert '<option value="Vesmira">Vesmira</option>' in (bundle / "_internal" / "index.html").read_text()


@pytest.mark.slow
def test_the_host_guides_nuitka_recipe_compiles_a_host_that_plays(recipe_environment, tmp_path):
    plain, host = (new_host(tmp_path / name, COMPILED_HOST) for name in ("plain", "compiled"))
    for folder in (plain, host):
        shutil.copy(NEWCOMER_HOST / "host.py", folder / "play.py")
    run_block("compile-host-nuitka", host, recipe_environment)
    dist = host / "host.dist"

    def play(command, cwd):
        finished = subprocess.run(
            [*command, "4"], cwd=cwd, env=recipe_environment, capture_output=True, text=True, timeout=300
        )
        assert finished.returncode == 0, finished.stderr
        lines = finished.stdout.splitlines()
        (estimate,) = (json.loads(line) for line in lines if line.startswith('{"estimate"'))
        return estimate, json.loads(lines[-1])

    # The same script run by the interpreter, against this checkout's build.
    expected, _ = play([sys.executable, "host.py"], plain)
    assert expected["compiled"] == [False, False]
    for launch in (1, 2):
        estimate, report = play([str(dist / "host.bin")], dist)
        assert estimate == {**expected, "compiled": [True, True]}, f"launch {launch}"
        assert all(os.path.dirname(module) == str(dist) for module in report["modules"])
        assert report["page"] == str(dist / "index.html")
        assert_correct_run(report)
    # The installer edited the page compiled in with the program, once over
    # both launches; the page it was made from is untouched.
    assert strategy_options(dist / "index.html").count(("Vesmira", "Vesmira")) == 1
    assert ("Vesmira", "Vesmira") not in strategy_options(host / "index.html")
