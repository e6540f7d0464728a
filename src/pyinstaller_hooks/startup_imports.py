"""The imports that Vesmira and Add_strategy_Vesmira make from C, where a
freezing tool's import analysis cannot see them: the one list that the
PyInstaller hooks, the Nuitka package configuration and the tests read.

STARTUP_IMPORTS are Vesmira's, made when it is imported, in its own order.
Each entry is (module, bound): a name as `bound` is `import module as
bound`; a tuple is `from module import *bound`. The module binds exactly
these names in its namespace, in this order, before its functions.
"""

import importlib.util
import os

STARTUP_IMPORTS = (
    ("Rotamat", "Rotamat"),
    ("time", "time"),
    ("datetime", ("datetime",)),
    ("os", "os"),
    ("Percentages", "Percentages"),
    ("tkinter", "tk"),
    ("tkinter", ("messagebox",)),
    ("imageio.v3", "iio"),
    ("math", "math"),
    ("pyautogui", "pyautogui"),
    ("json", "json"),
    ("pynput.mouse", ("Button", "Controller", "Listener")),
    ("PIL", ("Image", "ImageTk")),
    ("numpy", "np"),
    ("Live_Graph", "Live_Graph"),
    ("re", "re"),
    ("decimal", ("Decimal",)),
    ("collections", ("Counter",)),
    ("threading", "threading"),
    ("random", "random"),
    ("tkinter", ("simpledialog",)),
)

# The installer's: `os` and `sys` when it is imported, `tempfile` when it
# writes the page.
INSTALLER_IMPORTS = ("os", "sys", "tempfile")

# The packages that choose a module by name at run time: pynput its
# platform backend (pynput.mouse._xorg, _win32, _darwin, ...). A frozen
# host gets every module of them, and imports the one that fits the
# platform it runs on.
RUNTIME_CHOICE_PACKAGES = ("pynput",)


def bound_names():
    """The names the imports bind in Vesmira's namespace, in order."""
    names = []
    for _, bound in STARTUP_IMPORTS:
        names.extend((bound,) if isinstance(bound, str) else bound)
    return names


def _package_folders(package):
    """The folders of an installed package, found on disk without importing
    it (importing pynput needs a display), or [] for a plain module."""
    top, *rest = package.split(".")
    spec = importlib.util.find_spec(top)
    folders = list(spec.submodule_search_locations or []) if spec else []
    for part in rest:
        folders = [
            os.path.join(folder, part)
            for folder in folders
            if os.path.isfile(os.path.join(folder, part, "__init__.py"))
        ]
    return folders


def _is_submodule(package, name):
    return any(
        os.path.isfile(os.path.join(folder, name + ".py")) or os.path.isfile(os.path.join(folder, name, "__init__.py"))
        for folder in _package_folders(package)
    )


def modules_of_package(package):
    """Every module of an installed package, found from its files."""
    names = []
    for root in _package_folders(package):
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = sorted(name for name in subfolders if name.isidentifier())
            relative = os.path.relpath(folder, root)
            prefix = package if relative == os.curdir else package + "." + relative.replace(os.sep, ".")
            for file_name in sorted(files):
                stem, extension = os.path.splitext(file_name)
                if extension != ".py" or not stem.isidentifier():
                    continue
                names.append(prefix if stem == "__init__" else prefix + "." + stem)
    return names


def startup_modules():
    """Every module the start-up imports, in order and once each: the module
    of each entry and, for `from package import name`, the submodule
    `package.name` where the name is one."""
    modules = []
    for module, bound in STARTUP_IMPORTS:
        modules.append(module)
        if not isinstance(bound, str):
            modules.extend(f"{module}.{name}" for name in bound if _is_submodule(module, name))
    return list(dict.fromkeys(modules))


def installer_modules():
    """Every module the installer imports from C."""
    return list(INSTALLER_IMPORTS)


# Nuitka's names for the modules of a package down to this depth (a pattern
# per level); pynput's modules lie at most two levels below the package.
_PATTERN_DEPTH = 2

NUITKA_CONFIGURATION_NAME = "vesmira.nuitka-package.config.yml"


def _depends(modules):
    return "".join(f"        - '{module}'\n" for module in modules)


def nuitka_package_configuration():
    """The Nuitka package configuration made from the lists above: the
    modules each module imports from C as its implicit imports, and every
    module of the packages that choose one at run time (as Nuitka's
    patterns, one per level)."""
    patterns = [package + ".*" * depth for package in RUNTIME_CHOICE_PACKAGES for depth in range(1, _PATTERN_DEPTH + 1)]
    text = (
        "# Written by nuitka_package_configuration() in startup_imports.py from its\n"
        "# lists; a test checks that this file is what the lists make.\n"
    )
    for module, depends in (("Vesmira", startup_modules() + patterns), ("Add_strategy_Vesmira", installer_modules())):
        text += f"- module-name: '{module}'\n  implicit-imports:\n    - depends:\n" + _depends(depends)
    return text
