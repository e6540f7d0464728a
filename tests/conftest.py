import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The simulated host's modules (on the path through pytest's `pythonpath`),
# for the tests that start a fresh interpreter.
HOST_DIR = os.path.join(ROOT, "simhost")
TOOLS_DIR = os.path.join(ROOT, "tools")

if os.environ.get("VESMIRA_EXPECT_SANITIZED"):
    # The sanitizer run must test the sanitized build, not the installed one.
    import Vesmira
    assert os.path.abspath(Vesmira.__file__).startswith(
        os.path.join(ROOT, "build", "asan-site")), Vesmira.__file__
