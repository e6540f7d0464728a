"""Small helpers shared by the tests."""
import os
import subprocess
import sys
import textwrap
import traceback

from conftest import HOST_DIR


def traceback_names(exc):
    """Names of the traceback entries of an exception, oldest first."""
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


def run_python(code, cwd=None, env_extra=None, timeout=120):
    """Runs `code` in a fresh interpreter with the host stand-ins on its path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [HOST_DIR, env.get("PYTHONPATH")]))
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)
