# Vesmira imports its libraries and the host's modules from C at start-up,
# where PyInstaller's import analysis cannot see them: name every one of them.
from vesmira_pyinstaller_hooks.startup_imports import RUNTIME_CHOICE_PACKAGES, modules_of_package, startup_modules

hiddenimports = startup_modules()

# pynput chooses its platform backend (pynput.mouse._xorg, _win32, _darwin,
# ...) by name at run time; bring all of them, the frozen program imports the
# one that fits the platform it runs on.
for package in RUNTIME_CHOICE_PACKAGES:
    hiddenimports += modules_of_package(package)
