"""Add_strategy_Vesmira: the option line inserted after the host's anchor."""

import json
import os
import pathlib
import stat

import pytest

from testkit.helpers import run_python, traceback_names
from platform_facts import needs_symlinks, written
from vesmira_pyinstaller_hooks.startup_imports import INSTALLER_IMPORTS

OPTION = " " * 48 + '<option value="Vesmira">Vesmira</option>'
CODE1 = "\n" + OPTION + "\n"
ANCHOR = '<option value="Quenthar">Quenthar</option> '


@pytest.fixture(scope="module")
def installer():
    import Add_strategy_Vesmira  # its own page does not exist here: it only reports

    return Add_strategy_Vesmira


def test_module_values(installer):
    assert installer.code1 == CODE1
    assert installer.base_path == os.path.dirname(os.path.abspath(installer.__file__))
    assert installer.file_path_html == os.path.join(installer.base_path, "index.html")


@pytest.mark.parametrize(
    "page, expected",
    [
        (f"<select>\n{ANCHOR}\n</select>\n", f"<select>\n{ANCHOR}\n{OPTION}\n</select>\n"),
        (f"<select>\n{ANCHOR}", f"<select>\n{ANCHOR}\n{OPTION}\n"),
        (f"{ANCHOR}\n{ANCHOR}\n", f"{ANCHOR}\n{OPTION}\n{ANCHOR}\n"),
        (f"    <x>{ANCHOR}<option>y</option>\nend", f"    <x>{ANCHOR}<option>y</option>\n{OPTION}\nend"),
        (f"a\r\n{ANCHOR}\r\nb\r\n", f"a\n{ANCHOR}\n{OPTION}\nb\n"),
        (f"{ANCHOR}\n\n\n", f"{ANCHOR}\n{OPTION}\n\n\n"),
    ],
)
def test_inserts_after_first_anchor_line(installer, tmp_path, capsys, page, expected):
    path = tmp_path / "index.html"
    path.write_bytes(page.encode())
    assert installer.add_code_after_line(str(path), CODE1, ANCHOR) is None
    assert path.read_bytes().decode() == written(expected)
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == ["index.html"]  # no temporary file left


class BytesPath:
    """A path object whose path is bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)


@pytest.mark.parametrize("form", [os.fsencode, pathlib.Path, BytesPath], ids=["bytes", "path", "bytes path object"])
def test_a_page_named_by_bytes_or_a_path_object_is_edited_as_by_text(installer, tmp_path, capsys, form):
    # The temporary file beside the page is named in text whatever the
    # page's name was given as (bytes once made mkstemp refuse the mix).
    path = tmp_path / "index.html"
    path.write_bytes(f"<select>\n{ANCHOR}\n</select>\n".encode())
    assert installer.add_code_after_line(form(str(path)), CODE1, ANCHOR) is None
    assert capsys.readouterr().out == ""
    assert path.read_bytes().decode() == written(f"<select>\n{ANCHOR}\n{OPTION}\n</select>\n")
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.parametrize("page", ['<option value="Quenthar">Quenthar</option>\n', "", "no anchor here\n"])
def test_anchor_not_found_leaves_page(installer, tmp_path, capsys, page):
    path = tmp_path / "index.html"
    path.write_text(page)
    before = path.stat().st_mtime_ns
    installer.add_code_after_line(path, CODE1, ANCHOR)
    assert capsys.readouterr().out == f"Target line '{ANCHOR}' not found in file. Code not added.\n"
    assert path.read_text() == page and path.stat().st_mtime_ns == before


@needs_symlinks
def test_keeps_permission_bits_and_symlink(installer, tmp_path):
    real = tmp_path / "real.html"
    real.write_text(ANCHOR + "\n")
    os.chmod(real, 0o640)
    link = tmp_path / "index.html"
    link.symlink_to(real)
    installer.add_code_after_line(file_path=str(link), code_to_add=CODE1, target_line=ANCHOR)
    assert link.is_symlink()
    assert real.read_text() == f"{ANCHOR}\n{OPTION}\n"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640


@pytest.mark.parametrize(
    "make_args, message_start",
    [
        (lambda d: (d / "missing.html", CODE1, ANCHOR), "An error occurred: [Errno 2] No such file or directory:"),
        (lambda d: (d / "page.html", CODE1, 5), "An error occurred: 'in <string>' requires string as left operand"),
        (lambda d: (d / "page.html", 7, ANCHOR), "An error occurred: "),
        (lambda d: (None, CODE1, ANCHOR), "An error occurred: expected str, bytes or os.PathLike object"),
    ],
)
def test_ordinary_errors_are_reported(installer, tmp_path, capsys, make_args, message_start):
    (tmp_path / "page.html").write_text(ANCHOR + "\n")
    assert installer.add_code_after_line(*make_args(tmp_path)) is None
    out = capsys.readouterr().out
    assert out.startswith(message_start) and out.count("\n") == 1
    assert (tmp_path / "page.html").read_text() == ANCHOR + "\n"
    assert os.listdir(tmp_path) == ["page.html"]


def test_interrupt_is_not_caught(installer):
    class Interrupting:
        def __fspath__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as info:
        installer.add_code_after_line(Interrupting(), CODE1, ANCHOR)
    assert traceback_names(info.value)[-2] == "Add_strategy_Vesmira.add_code_after_line"


def test_argument_errors_are_raised(installer):
    with pytest.raises(TypeError, match=r"^add_code_after_line\(\) takes exactly 3 positional arguments \(2 given\)$"):
        installer.add_code_after_line("a", "b")


IMPORT = """\
import sys
sys._MEIPASS = {folder!r}
import Add_strategy_Vesmira
print(Add_strategy_Vesmira.base_path == {folder!r})
"""


def test_import_edits_packaged_page_once_per_process(tmp_path):
    page = tmp_path / "index.html"
    page.write_text(f"<select>\n  {ANCHOR}\n</select>\n")
    for _ in range(2):
        result = run_python(IMPORT.format(folder=str(tmp_path)) + "import Add_strategy_Vesmira\n")
        assert result.stdout == "True\n", result.stderr
    # Each start of the host imports it again; the page keeps one option.
    assert page.read_text() == f"<select>\n  {ANCHOR}\n{OPTION}\n</select>\n"


VESMIRA = '<option value="Vesmira">Vesmira</option>'


@pytest.mark.parametrize(
    "page, inserted",
    [
        (f"{ANCHOR}\n\t  {VESMIRA}\n</select>\n", False),  # any indentation
        (f"{ANCHOR}\n{VESMIRA}", False),  # last line, no line end
        (f"{ANCHOR}\n\n{OPTION}\n", True),  # not the line right after
        (f"{ANCHOR}\n{OPTION} <!-- old -->\n", True),  # the line holds more
        (f"{OPTION}\n{ANCHOR}\n", True),  # the line before does not count
    ],
)
def test_import_looks_only_at_the_line_after_the_anchor(tmp_path, page, inserted):
    path = tmp_path / "index.html"
    path.write_text(page)
    before = path.stat().st_mtime_ns
    result = run_python(IMPORT.format(folder=str(tmp_path)))
    assert result.stdout == "True\n", result.stderr  # nothing printed either way
    if inserted:
        lines = page.splitlines(keepends=True)
        anchor = next(i for i, line in enumerate(lines) if ANCHOR in line)
        expected = "".join(lines[:anchor]) + lines[anchor].rstrip("\n") + CODE1 + "".join(lines[anchor + 1 :])
        assert path.read_text() == expected
    else:
        assert path.read_text() == page and path.stat().st_mtime_ns == before


def test_direct_calls_insert_every_time(installer, tmp_path):
    path = tmp_path / "index.html"
    path.write_text(f"{ANCHOR}\n</select>\n")
    for _ in range(2):
        installer.add_code_after_line(str(path), CODE1, ANCHOR)
    assert path.read_text() == f"{ANCHOR}\n{OPTION}\n{OPTION}\n</select>\n"


def test_import_interrupt_fails_import_with_entries(tmp_path):
    result = run_python("""
        import builtins, traceback
        real_open = builtins.open
        def interrupted_open(*args, **kwargs):
            raise KeyboardInterrupt
        builtins.open = interrupted_open
        try:
            import Add_strategy_Vesmira
        except KeyboardInterrupt as error:
            # open is put back first: traceback may open source files.
            builtins.open = real_open
            print([f.name for f in traceback.extract_tb(error.__traceback__)][-3:])
        import Add_strategy_Vesmira
        print("retried")
    """)
    assert result.stdout.splitlines() == [
        "['init Add_strategy_Vesmira', 'Add_strategy_Vesmira.add_code_after_line', 'interrupted_open']",
        "An error occurred: [Errno 2] No such file or directory: "
        + repr(os.path.join(os.path.dirname(__import__("Add_strategy_Vesmira").__file__), "index.html")),
        "retried",
    ], result.stderr


def test_the_installer_imports_from_c_only_what_the_freezing_list_names(tmp_path):
    """Every import the installer makes from C (at start-up, and to write a
    page) is in the list that the PyInstaller hook and the Nuitka package
    configuration bring into a frozen host. Imports made from C reach
    `builtins.__import__` with the importing machinery's frame or the
    caller's as the current frame; those made by Python code inside the
    imported modules come from their own files."""
    page = tmp_path / "index.html"
    page.write_text(f"{ANCHOR}\n")
    result = run_python(f"""
        import builtins, importlib, json, sys
        made_from_c = []
        plain_import = builtins.__import__

        def recording_import(name, *args, **kwargs):
            if sys._getframe(1).f_code.co_filename in ("<string>", "<frozen importlib._bootstrap>"):
                made_from_c.append(name)
            return plain_import(name, *args, **kwargs)

        builtins.__import__ = recording_import
        installer = importlib.import_module("Add_strategy_Vesmira")
        installer.add_code_after_line({str(page)!r}, {CODE1!r}, {ANCHOR!r})
        builtins.__import__ = plain_import
        print(json.dumps(made_from_c))
    """)
    assert result.returncode == 0, result.stderr
    made_from_c = json.loads(result.stdout.splitlines()[-1])
    assert page.read_text() == f"{ANCHOR}\n{OPTION}\n"
    # The glue's own import of builtins, which every interpreter has built in.
    assert set(made_from_c) - {"builtins"} == set(INSTALLER_IMPORTS)
