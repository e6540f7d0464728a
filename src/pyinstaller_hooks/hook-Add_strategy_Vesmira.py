# The installer imports from C (tempfile, to write the page), where
# PyInstaller's import analysis cannot see it: name every module.
from vesmira_pyinstaller_hooks.startup_imports import installer_modules

hiddenimports = installer_modules()
