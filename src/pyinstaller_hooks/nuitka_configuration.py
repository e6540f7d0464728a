"""The Nuitka package configuration of the two modules: the modules they
import from C, which Nuitka's import analysis cannot see. Nuitka reads it
when given its path, which this module prints:

    python -m nuitka --user-package-configuration-file="$(python -m vesmira_pyinstaller_hooks.nuitka_configuration)" ...
"""

import os

from vesmira_pyinstaller_hooks.startup_imports import NUITKA_CONFIGURATION_NAME


def configuration_file():
    """The path of the installed configuration file."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), NUITKA_CONFIGURATION_NAME)


if __name__ == "__main__":
    print(configuration_file())
