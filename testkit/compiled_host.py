"""Builds testkit/compiled_table.pyx into an extension module with Cython
and the interpreter's own C compiler, as a host shipped as compiled modules
would build it (POSIX only: the compiler is called as sysconfig names it)."""

import os
import shlex
import subprocess
import sys
import sysconfig

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compiled_table.pyx")
NAME = "compiled_table"


def build(folder):
    """Compiles the table into `folder` (made when missing); returns the
    folder, which then holds the importable module `compiled_table`."""
    os.makedirs(folder, exist_ok=True)
    c_file = os.path.join(folder, NAME + ".c")
    subprocess.run([sys.executable, "-m", "cython", "-3", "-o", c_file, SOURCE], check=True, capture_output=True)
    compiler = shlex.split(sysconfig.get_config_var("CC") or "cc")
    module = os.path.join(folder, NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    include = sysconfig.get_paths()["include"]
    subprocess.run(
        [*compiler, "-shared", "-fPIC", "-O1", "-w", "-I", include, c_file, "-o", module],
        check=True,
        capture_output=True,
    )
    return folder
