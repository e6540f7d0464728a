"""Which host a program plays against, chosen by name.

The strategy imports its host's modules by their own names (`Rotamat`,
`Percentages`, `Live_Graph`). A host's own program finds them in its folder
on the import path. The repository's hosts are packages instead
(`simhost`, `webhost`); `use_host(name)` makes those three names mean that
host's modules, each imported when it is first imported by name (a module
may read a setting as it is imported). A folder on the import path that
holds modules of those names still comes first: that is a host's own
program (a test's host, the contract checker's host folder).

The development environment's import path file calls `use_default_host()`
at start-up, so that every interpreter of it plays against the simulated
host unless it chooses another, or the environment variable
VESMIRA_DEV_HOST names another (empty: none, as in an installation of the
wheel alone, for a program that must find its host in a folder).
"""

import importlib
import importlib.abc
import importlib.util
import os
import sys

HOSTS = {"sim": "simhost", "web": "webhost"}
DEFAULT_HOST = "sim"
DEFAULT_HOST_VARIABLE = "VESMIRA_DEV_HOST"
HOST_MODULES = ("Rotamat", "Percentages", "Live_Graph")


class _HostModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """Imports `Rotamat` as the chosen host package's `Rotamat` (the same
    module object under both names), and so on."""

    def __init__(self, package: str) -> None:
        self.package = package

    def find_spec(self, name, path=None, target=None):
        if path is None and name in HOST_MODULES:
            return importlib.util.spec_from_loader(name, self)
        return None

    def create_module(self, spec):
        return None

    def exec_module(self, module) -> None:
        # The import system hands back what sys.modules holds under the
        # name once this returns: the host's own module.
        sys.modules[module.__name__] = importlib.import_module(f"{self.package}.{module.__name__}")


def current_host() -> str | None:
    """The name of the host chosen, None before any is."""
    for finder in sys.meta_path:
        if isinstance(finder, _HostModules):
            return next(name for name, package in HOSTS.items() if package == finder.package)
    return None


def use_host(name: str) -> None:
    """From here on, the host modules' names mean the host `name` ("sim",
    "web"). Chosen before the first of them is imported: a module already
    imported from another of these hosts stays what it is, so that is
    refused."""
    if name not in HOSTS:
        raise ValueError(f"no host named {name!r}: {', '.join(HOSTS)}")
    package = HOSTS[name]
    for module_name in HOST_MODULES:
        module = sys.modules.get(module_name)
        imported_as = getattr(module, "__name__", "")
        owner = imported_as.partition(".")[0]
        if owner in HOSTS.values() and owner != package:
            raise RuntimeError(
                f"{module_name} is already imported from {imported_as}; choose the host before importing it"
            )
    sys.meta_path[:] = [finder for finder in sys.meta_path if not isinstance(finder, _HostModules)]
    # Last: a host folder on the import path comes first.
    sys.meta_path.append(_HostModules(package))


def use_default_host() -> None:
    """The host that VESMIRA_DEV_HOST names (the simulated host when it is
    not set, none when it is empty), unless a host was chosen already."""
    name = os.environ.get(DEFAULT_HOST_VARIABLE, DEFAULT_HOST)
    if name and current_host() is None:
        use_host(name)
