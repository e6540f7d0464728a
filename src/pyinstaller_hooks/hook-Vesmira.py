# Vesmira imports its libraries and the host's modules from C at start-up,
# where PyInstaller's import analysis cannot see them: name every one of them.
import importlib.util
import os

hiddenimports = [
    # The start-up imports, in the module's own order.
    "Rotamat",
    "time",
    "datetime",
    "os",
    "Percentages",
    "tkinter",
    "tkinter.messagebox",
    "imageio.v3",
    "math",
    "pyautogui",
    "json",
    "pynput.mouse",
    "PIL",
    "PIL.Image",
    "PIL.ImageTk",
    "numpy",
    "Live_Graph",
    "re",
    "decimal",
    "collections",
    "threading",
    "random",
    "tkinter.simpledialog",
]



def _modules_of_package(package):
    """Every module of an installed package, found from its files.

    Importing pynput needs a display, so the package is walked on disk
    instead of imported: the build then works on a machine without one.
    """
    spec = importlib.util.find_spec(package)
    if spec is None or not spec.submodule_search_locations:
        return []
    names = []
    for root in spec.submodule_search_locations:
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


# pynput chooses its platform backend (pynput.mouse._xorg, _win32, _darwin,
# ...) by name at run time; bring all of them, the frozen program imports the
# one that fits the platform it runs on.
hiddenimports += _modules_of_package("pynput")
