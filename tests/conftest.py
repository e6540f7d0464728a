import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The simulated host's modules (on the path through pytest's `pythonpath`),
# for the tests that start a fresh interpreter.
HOST_DIR = os.path.join(ROOT, "simhost")
TOOLS_DIR = os.path.join(ROOT, "tools")

# The sanitizer and Clang runs must test their own build, not the installed one.
EXPECTED_BUILD = os.environ.get("VESMIRA_EXPECT_BUILD")
if EXPECTED_BUILD:
    import Vesmira
    assert os.path.abspath(Vesmira.__file__).startswith(
        os.path.join(ROOT, EXPECTED_BUILD)), Vesmira.__file__
