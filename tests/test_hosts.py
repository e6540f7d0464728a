"""The host a program plays against, chosen by name (tools/hosts.py): the
names the strategy imports become that host's modules, a host folder on the
import path still comes first, and a host cannot be swapped under modules
already imported. Each case runs in a fresh interpreter."""

import pytest

from testkit.helpers import run_python
from platform_facts import web_host

pytestmark = pytest.mark.once

# Prints what each host module's name stands for.
SHOW = """
    import Rotamat, Percentages, Live_Graph
    print(Rotamat.__name__, Percentages.__name__, Live_Graph.__name__)
"""

CASES = {
    "the simulated host when the environment chooses none": (
        None,
        SHOW,
        "simhost.Rotamat simhost.Percentages simhost.Live_Graph",
    ),
    "the web host, chosen by name": (
        "",
        "\n    from tools import hosts; hosts.use_host('web')" + SHOW,
        "webhost.Rotamat webhost.Percentages webhost.Live_Graph",
    ),
    "the host the environment names": ("web", SHOW, "webhost.Rotamat webhost.Percentages webhost.Live_Graph"),
    "no host when the environment's name is empty": (
        "",
        """
        try:
            import Rotamat
        except ModuleNotFoundError as error:
            print(error.name)
        """,
        "Rotamat",
    ),
    "a host folder on the import path comes first": (
        None,
        """
        import os, sys, tempfile
        folder = tempfile.mkdtemp()
        with open(os.path.join(folder, "Rotamat.py"), "w") as stream:
            stream.write("")
        sys.path.insert(0, folder)
        import Rotamat, Percentages
        print(Rotamat.__file__ == os.path.join(folder, "Rotamat.py"), Percentages.__name__)
        """,
        "True simhost.Percentages",
    ),
    "another host refused once a host module is imported": (
        None,
        """
        import Percentages
        from tools import hosts
        try:
            hosts.use_host("web")
        except RuntimeError as error:
            print(error)
        hosts.use_host("sim")   # the same host again is fine
        print(hosts.current_host())
        """,
        "Percentages is already imported from simhost.Percentages; choose the host before importing it\nsim",
    ),
    "an unknown host refused": (
        "",
        """
        from tools import hosts
        try:
            hosts.use_host("tk")
        except ValueError as error:
            print(error)
        """,
        "no host named 'tk': sim, web",
    ),
}


# The cases that import the web host's modules.
WEB_HOST_CASES = ("the web host, chosen by name", "the host the environment names")


@pytest.mark.parametrize(
    "case", [pytest.param(case, marks=web_host) if case in WEB_HOST_CASES else case for case in CASES]
)
def test_the_host_modules_are_the_chosen_hosts(case):
    environment_host, code, expected = CASES[case]
    finished = run_python(code, env_extra={"VESMIRA_DEV_HOST": environment_host})
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.strip() == expected, finished.stderr
