"""PyInstaller hooks for the Vesmira modules.

PyInstaller finds this folder through the ``pyinstaller40`` entry point
``hook-dirs`` of the installed distribution, so a host freezes with a plain
``pyinstaller host.py`` and no ``--hidden-import`` flags.
"""

import os


def get_hook_dirs():
    return [os.path.dirname(os.path.abspath(__file__))]
