import os
import sys

HOST_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)

if os.environ.get("VESMIRA_EXPECT_SANITIZED"):
    # The sanitizer run must test the sanitized build, not the installed one.
    import Vesmira
    assert os.path.abspath(Vesmira.__file__).startswith(
        os.path.join(os.path.dirname(HOST_DIR), "build", "asan-site")), Vesmira.__file__
