"""The Vesmira module object: start-up imports, exported functions, one
module per process, failed start-up and retry, interpreter change."""

import builtins
import importlib
import os
import re
import runpy
import sys
import types
from decimal import Decimal

import pytest

import Vesmira
import vesmira_pyinstaller_hooks
from testkit.helpers import run_python
from vesmira_pyinstaller_hooks import nuitka_configuration, startup_imports
from vesmira_pyinstaller_hooks.startup_imports import INSTALLER_IMPORTS, STARTUP_IMPORTS, bound_names

EXPORTED = [
    "read_data_from_file",
    "get_color",
    "colors_bet",
    "bet_amount_per_step",
    "can_I_reset",
    "Vesmira_Strategy",
    "Vesmira_Simulator",
    "Vesmira_Percentage",
    "Vesmira_Optimal_Base_Unit",
]


def test_namespace_holds_startup_names_then_functions_in_order():
    names = [name for name in vars(Vesmira) if not name.startswith("__")]
    assert names == bound_names() + EXPORTED
    assert Vesmira.__builtins__ is builtins


@pytest.mark.parametrize("module, bound", STARTUP_IMPORTS, ids=lambda value: str(value))
def test_startup_names_are_bound_as_the_list_imports_them(module, bound):
    """Each bound name is the very object its listed import gives, so the
    list names the modules the built module imports."""
    imported = importlib.import_module(module)
    if isinstance(bound, str):
        assert getattr(Vesmira, bound) is imported
    else:
        for name in bound:
            assert getattr(Vesmira, name) is getattr(imported, name)


def test_pyinstaller_hook_names_every_module_the_startup_imports():
    hook = os.path.join(vesmira_pyinstaller_hooks.get_hook_dirs()[0], "hook-Vesmira.py")
    hidden = runpy.run_path(hook)["hiddenimports"]
    for module, bound in STARTUP_IMPORTS:
        assert module in hidden
        for name in () if isinstance(bound, str) else bound:
            value = getattr(Vesmira, name)
            if isinstance(value, types.ModuleType):  # `from package import submodule`
                assert value.__name__ in hidden, value.__name__
    assert "pynput.mouse._xorg" in hidden  # every platform backend


def test_pyinstaller_hook_of_the_installer_names_its_imports():
    hook = os.path.join(vesmira_pyinstaller_hooks.get_hook_dirs()[0], "hook-Add_strategy_Vesmira.py")
    assert runpy.run_path(hook)["hiddenimports"] == list(INSTALLER_IMPORTS)


def test_nuitka_package_configuration_is_what_the_lists_make():
    """The file the wheel installs is the committed one, made from the lists
    above; it names the same modules as the PyInstaller hooks (pynput's as
    patterns, which Nuitka expands)."""
    with open(nuitka_configuration.configuration_file(), encoding="utf-8") as stream:
        installed = stream.read()
    assert installed == startup_imports.nuitka_package_configuration()
    sections = installed.split("- module-name: ")[1:]
    assert [section.splitlines()[0] for section in sections] == ["'Vesmira'", "'Add_strategy_Vesmira'"]
    depends = [re.findall(r"^        - '([^']+)'$", section, re.MULTILINE) for section in sections]
    assert depends == [
        startup_imports.startup_modules() + ["pynput.*", "pynput.*.*"],
        list(INSTALLER_IMPORTS),
    ]
    # The patterns reach every module of pynput that the PyInstaller hook
    # brings (one level of modules for each).
    for module in startup_imports.modules_of_package("pynput"):
        assert module.count(".") <= 2, module


@pytest.mark.parametrize("name", EXPORTED)
def test_exported_functions_are_plain_builtins(name):
    function = getattr(Vesmira, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__module__ == "Vesmira"
    assert function.__doc__ is None
    assert function.__self__ is None


def test_module_has_no_docstring_and_standard_attributes():
    assert Vesmira.__doc__ is None
    assert Vesmira.__name__ == "Vesmira"
    assert Vesmira.__file__.endswith(".pyd" if sys.platform == "win32" else ".so")
    assert Vesmira.__spec__.origin == Vesmira.__file__


def test_import_again_and_after_removal_gives_same_object():
    result = run_python("""
        import sys
        import Vesmira
        first = Vesmira
        del sys.modules["Rotamat"]          # a second start-up would import it again
        import Vesmira
        assert Vesmira is first
        del sys.modules["Vesmira"]
        import Vesmira
        assert Vesmira is first
        import importlib
        assert importlib.import_module("Vesmira") is first
        assert "Rotamat" not in sys.modules, "start-up ran twice"
        print("ok")
    """)
    assert result.stdout.strip() == "ok", result.stderr


def test_failed_startup_reports_and_retries_whole_startup():
    result = run_python("""
        import sys, traceback
        sys.modules["pyautogui"] = None      # makes the import fail
        try:
            import Vesmira
        except ImportError as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            print("entry", names[-1])
            print("message", error)
        else:
            raise SystemExit("import should have failed")
        before = ["Rotamat", "time", "datetime", "os", "Percentages", "tkinter", "imageio.v3", "math"]
        print("imported before", all(name in sys.modules for name in before))
        print("later ones", "Live_Graph" in sys.modules)
        assert "Vesmira" not in sys.modules
        del sys.modules["pyautogui"]
        del sys.modules["Rotamat"]
        import Vesmira
        print("retry", "Rotamat" in sys.modules, callable(Vesmira.get_color))
    """)
    lines = result.stdout.splitlines()
    assert lines == [
        "entry init Vesmira",
        "message import of pyautogui halted; None in sys.modules",
        "imported before True",
        "later ones False",
        "retry True True",
    ], result.stderr


def test_missing_name_in_from_import_is_import_error(tmp_path):
    (tmp_path / "Live_Graph.py").write_text("x = 1\n")
    (tmp_path / "re_fake").mkdir()
    result = run_python("""
        import sys, traceback
        import decimal
        del decimal.Decimal                  # 'from decimal import Decimal' must fail
        try:
            import Vesmira
        except ImportError as error:
            print(error, "|", traceback.extract_tb(error.__traceback__)[-1].name)
    """)
    assert result.stdout.strip() == "cannot import name Decimal | init Vesmira", result.stderr


# The interpreter's own module for sub-interpreters, and its way of asking for
# one that shares the main interpreter's settings, per Python version.
NEW_SUBINTERPRETER = {
    (3, 12): "import _xxsubinterpreters as interpreters; interp = interpreters.create(isolated=False)",
    (3, 13): "import _interpreters as interpreters; interp = interpreters.create('legacy')",
}


def test_second_interpreter_is_refused():
    result = run_python(
        """
        import sys
        import Vesmira
        """
        + NEW_SUBINTERPRETER[sys.version_info[:2]]
        + """
        code = (f"import sys; sys.path[:] = {sys.path!r}\\n"
                "try:\\n    import Vesmira\\n"
                "except ImportError as e:\\n    print('refused:', e)\\n")
        interpreters.run_string(interp, code)
        interpreters.destroy(interp)
        assert sys.modules["Vesmira"] is Vesmira
    """
    )
    assert result.stdout.strip() == (
        "refused: Interpreter change detected - this module can only be loaded into one interpreter per process."
    ), result.stderr


def test_installer_shell_is_its_own():
    result = run_python("""
        import sys, traceback
        import Add_strategy_Vesmira as installer
        print([name for name in vars(installer) if not name.startswith("__")])
        print(installer.add_code_after_line.__module__, installer.add_code_after_line.__doc__)
        del sys.modules["Add_strategy_Vesmira"]
        import Add_strategy_Vesmira
        print(Add_strategy_Vesmira is installer, "Vesmira" in sys.modules)
    """)
    lines = result.stdout.splitlines()
    assert lines[0].startswith("An error occurred: [Errno 2] No such file or directory:")
    assert lines[1:] == [
        "['os', 'sys', 'add_code_after_line', 'code1', 'base_path', 'file_path_html']",
        "Add_strategy_Vesmira None",
        "True False",
    ], result.stderr


def _shell_test_host(monkeypatch):
    # A wheel that always wins and a table offering two chips.
    monkeypatch.setattr(Vesmira, "Percentages", types.SimpleNamespace(spin_wheel=lambda: 7))
    monkeypatch.setattr(Vesmira, "Rotamat", types.SimpleNamespace(get_base_units=lambda *args: [1, 5]))


@pytest.mark.parametrize(
    "function, args, prints",
    [
        ("Vesmira_Percentage", (1, 100, 1, 1, False), True),  # print
        ("Vesmira_Optimal_Base_Unit", ("Casino", "Table", "EUR", 100, 10, 30), True),  # print, max, min
        ("Vesmira_Simulator", (Decimal("0.5"), Decimal("100"), Decimal("1.5"), Decimal("30")), False),  # round
    ],
)
def test_builtins_are_the_modules_own_not_the_callers(monkeypatch, capsys, function, args, prints):
    """Code run with its own builtins (eval with a builtins dict of the
    caller's) gets the same answer and printed lines as a normal call."""
    _shell_test_host(monkeypatch)
    expected = getattr(Vesmira, function)(*args)
    expected_out = capsys.readouterr().out
    assert bool(expected_out) == prints

    caller_printed = []
    caller_builtins = {"print": lambda *a, **k: caller_printed.append(a)}
    answer = eval("f(*args)", {"__builtins__": caller_builtins, "f": getattr(Vesmira, function), "args": args})
    assert answer == expected
    assert capsys.readouterr().out == expected_out
    assert caller_printed == []
