"""Small helpers shared by the tests."""

import gc
import os
import subprocess
import sys
import textwrap
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The simulated host's folder. Every interpreter of the virtual environment
# finds the repository's packages (the tools, the hosts, the host kit)
# through the import path that `make install` writes into it, and plays
# against the simulated host unless it chooses another, so a fresh
# interpreter needs no PYTHONPATH of its own.
HOST_DIR = os.path.join(ROOT, "simhost")


def tool(script, *arguments):
    """The command line of tools/`script` (demo.py, analyse.py, ...), run
    as its module."""
    return [sys.executable, "-m", "tools." + script.removesuffix(".py"), *arguments]


def traceback_names(exc):
    """Names of the traceback entries of an exception, oldest first."""
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


def python_env(env_extra=None):
    """This process' environment with `env_extra` over it; a value of None
    removes the variable."""
    env = dict(os.environ)
    for name, value in (env_extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_python(code, cwd=None, env_extra=None, timeout=120):
    """Runs `code` in a fresh interpreter of the test run's environment."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=python_env(env_extra),
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def run_tool(script, *arguments, env_extra=None, cwd=None, timeout=300):
    """Runs tools/`script` with `arguments`."""
    return subprocess.run(
        tool(script, *arguments), cwd=cwd, env=python_env(env_extra), capture_output=True, text=True, timeout=timeout
    )


def start_python(code, env_extra=None):
    """Starts `code` as run_python does, without waiting for it to end."""
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=python_env(env_extra),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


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


PROCESS_MARK = "VESMIRA_TEST_PROCESS_MARK"


def processes_whose(part, matches):
    """Pids of the live processes whose /proc/PID/`part` (environ, cmdline)
    satisfies `matches(contents)`."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/{part}", "rb") as stream:
                contents = stream.read()
        except OSError:
            continue  # gone, or a zombie (whose files read empty)
        if matches(contents):
            found.add(int(entry))
    return found


def marked_processes(mark):
    """Pids of the live processes whose environment holds PROCESS_MARK=mark:
    a process started with that mark and everything it started in turn."""
    needle = f"{PROCESS_MARK}={mark}".encode()
    return processes_whose("environ", lambda environment: needle in environment.split(b"\0"))


def wait_until(condition, timeout, step=0.05):
    """Polls `condition()` until it is true or `timeout` seconds pass; its
    last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)
