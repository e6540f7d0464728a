"""PyInstaller hooks for the Vesmira modules, and their Nuitka package
configuration.

PyInstaller finds this folder through the ``pyinstaller40`` entry point
``hook-dirs`` of the installed distribution, so a host freezes with a plain
``pyinstaller host.py`` and no ``--hidden-import`` flags. Nuitka is given
the configuration's path (``python -m
vesmira_pyinstaller_hooks.nuitka_configuration`` prints it).
"""

import os


def get_hook_dirs():
    return [os.path.dirname(os.path.abspath(__file__))]
