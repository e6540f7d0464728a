"""The project's own tooling: `make help` names every target, the Python
version is read from one place, the installed metadata carries the
README's summary, and no committed file names a folder of one machine."""

import importlib.metadata
import os
import re
import subprocess
import sys
import tomllib

import pytest

from testkit.helpers import ROOT

pytestmark = pytest.mark.once

# make and the scripts it runs are the project's Linux tooling.
LINUX_TOOLING = pytest.mark.skipif(sys.platform == "win32", reason="make and the project's shell scripts run on Linux")
# The committed files are listed by git, which the Windows test interpreter
# does not have; they are the same files on every platform.
GIT_TOOLING = pytest.mark.skipif(sys.platform == "win32", reason="git lists the committed files on Linux")


def _pyproject():
    with open(f"{ROOT}/pyproject.toml", "rb") as stream:
        return tomllib.load(stream)


@LINUX_TOOLING
def test_make_help_lists_every_target_with_one_line():
    with open(f"{ROOT}/Makefile", encoding="utf-8") as stream:
        text = stream.read()
    for included in re.findall(r"^include (\S+)$", text, re.MULTILINE):
        with open(f"{ROOT}/{included}", encoding="utf-8") as stream:
            text += stream.read()
    targets = re.findall(r"^([a-z][a-z-]*):(?!=)", text, re.MULTILINE)
    listed = subprocess.run(
        ["make", "-s", "--no-print-directory", "help"], cwd=ROOT, capture_output=True, text=True, timeout=60, check=True
    ).stdout.splitlines()
    assert sorted(line.split()[0] for line in listed) == sorted(targets)
    assert all(len(line.split()) > 2 for line in listed)


def _find_python(*args):
    return subprocess.run([f"{ROOT}/scripts/find_python.sh", *args], capture_output=True, text=True, timeout=60)


@LINUX_TOOLING
def test_python_versions_come_from_requires_python():
    """Every version the range admits is found and has its classifier; the
    lowest is the default; a version outside the range is refused."""
    required = re.fullmatch(r">=(\d+)\.(\d+),<(\d+)\.(\d+)", _pyproject()["project"]["requires-python"])
    assert required[1] == required[3]
    admitted = [f"{required[1]}.{minor}" for minor in range(int(required[2]), int(required[4]))]
    assert _find_python("--list").stdout.split() == admitted
    assert _find_python("--default").stdout.strip() == admitted[0]
    for asked in ["", *admitted]:
        found = _find_python(*([asked] if asked else [])).stdout.strip()
        reported = subprocess.run(
            [found, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            capture_output=True,
            text=True,
            timeout=60,
            check=True,
        ).stdout.strip()
        assert reported == (asked or admitted[0])
    classifiers = _pyproject()["project"]["classifiers"]
    assert [
        c.rsplit(" ", 1)[1] for c in classifiers if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)
    ] == admitted
    below, above = f"{required[1]}.{int(required[2]) - 1}", f"{required[3]}.{required[4]}"
    for outside in (below, above):
        refused = _find_python(outside)
        assert refused.returncode != 0 and "outside requires-python" in refused.stderr


def test_installed_metadata_has_the_readme_as_summary_and_description():
    metadata = importlib.metadata.metadata("vesmira")
    with open(f"{ROOT}/README.md", encoding="utf-8") as stream:
        readme = stream.read()
    first_paragraph = readme.split("\n\n")[1]
    assert metadata["Summary"] and first_paragraph.startswith(metadata["Summary"])
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload().startswith(readme.split("\n\n")[0] + "\n\n" + first_paragraph)


def test_the_checker_reports_the_version_that_pyproject_sets():
    """The version is written once, in pyproject.toml: the wheel's metadata
    and the checker's --version both carry it."""
    finished = subprocess.run(
        [sys.executable, "-m", "vesmira_hostcheck", "--version"], capture_output=True, text=True, timeout=120
    )
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout == f"python -m vesmira_hostcheck {_pyproject()['project']['version']}\n"
    assert importlib.metadata.version("vesmira") == _pyproject()["project"]["version"]


# Folders that exist on one machine only: home folders, and the places
# checkouts and build trees are usually kept.
MACHINE_FOLDER = re.compile(r"(?<![\w.~/-])(?:/(?:home|Users|root|work|mnt|media|srv|opt)/|[A-Za-z]:\\+Users\\)")


@GIT_TOOLING
def test_no_committed_file_names_a_folder_of_one_machine():
    """The checkout's own location and home folders stay out of what is
    committed (a benchmark table's command line, a doc's example)."""
    committed = (
        subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True, timeout=60)
        .stdout.decode()
        .split("\0")
    )
    found = []
    for name in filter(None, committed):
        try:
            with open(os.path.join(ROOT, name), encoding="utf-8") as stream:
                text = stream.read()
        except (UnicodeDecodeError, IsADirectoryError, FileNotFoundError):
            continue  # a binary file, or one deleted in the working tree
        for number, line in enumerate(text.splitlines(), 1):
            if ROOT in line or MACHINE_FOLDER.search(line):
                found.append(f"{name}:{number}: {line.strip()[:120]}")
    assert not found, "\n".join(found)
