"""The simulated host's modules that the reference host reuses, loaded from
simhost/ under names of their own: the reference host's modules carry the
same names (`Rotamat`, `Live_Graph`)."""
import importlib.util
import os
import sys

_SIMHOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "simhost")


def load(name):
    """simhost's module `name`, as `simhost_<name>`, loaded once."""
    own_name = f"simhost_{name}"
    if own_name in sys.modules:
        return sys.modules[own_name]
    spec = importlib.util.spec_from_file_location(own_name, os.path.join(_SIMHOST, f"{name}.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules[own_name] = module
    spec.loader.exec_module(module)
    return module
