"""Small helpers shared by the tests."""
import gc
import os
import subprocess
import sys
import textwrap
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The simulated host's modules and the tools (on the path through pytest's
# `pythonpath`), for the tests that start a fresh interpreter.
HOST_DIR = os.path.join(ROOT, "simhost")
TOOLS_DIR = os.path.join(ROOT, "tools")


def command_env(without_display=False, **extra):
    """The environment of a tool run as `make` runs it: the simulated host's
    modules and the tools on its path; without DISPLAY when asked."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HOST_DIR, TOOLS_DIR,
                                                                      os.environ.get("PYTHONPATH")])))
    if without_display:
        env.pop("DISPLAY", None)
    env.update(extra)
    return env


def tool(script, *arguments):
    """The command line of one of the tools."""
    return [sys.executable, os.path.join(TOOLS_DIR, script), *arguments]


def traceback_names(exc):
    """Names of the traceback entries of an exception, oldest first."""
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


def _python_env(env_extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [HOST_DIR, env.get("PYTHONPATH")]))
    env.update(env_extra or {})
    return env


def run_python(code, cwd=None, env_extra=None, timeout=120):
    """Runs `code` in a fresh interpreter with the host stand-ins on its path."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=_python_env(env_extra),
                          capture_output=True, text=True, timeout=timeout)


def start_python(code, env_extra=None):
    """Starts `code` as run_python does, without waiting for it to end."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=_python_env(env_extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def growth(call, loops):
    """Blocks still allocated after `loops` more calls, once as many calls
    have filled the interpreter's own caches and free lists. A leak of even
    one object per call shows as `loops` blocks or more."""
    for _ in range(loops):
        call()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(loops):
        call()
    gc.collect()
    return sys.getallocatedblocks() - before


def swallow(function, *args, **kwargs):
    """A call of `function` whose ordinary exceptions are dropped, for loops
    over error paths."""
    def call():
        try:
            function(*args, **kwargs)
        except Exception:  # noqa: BLE001 - the error path is what is measured
            pass
    return call
