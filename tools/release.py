"""The release folder: every wheel the project ships (for each Python
version that pyproject.toml admits, the manylinux wheel and the win_amd64
wheel), their SHA256SUMS, and the built documentation.

    python -m tools.release DIST

checks that DIST holds exactly the wheels of this version, no more and no
fewer, and writes DIST/SHA256SUMS (the format `sha256sum -c` reads). The
version is pyproject.toml's; the pages of the documentation write it
`{{version}}`, which `substitute` replaces as Sphinx reads them."""

from __future__ import annotations

import argparse
import hashlib
import subprocess
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The platform tag of each wheel: auditwheel's for Linux, and Windows'.
PLATFORMS = ("manylinux2014_x86_64.manylinux_2_17_x86_64", "win_amd64")
PLACEHOLDER = "{{version}}"
SUMS = "SHA256SUMS"
DOCS = "docs"


def version() -> str:
    """The project's version: pyproject.toml's [project] version, the one
    place it is written."""
    with open(ROOT / "pyproject.toml", "rb") as stream:
        return str(tomllib.load(stream)["project"]["version"])


def python_versions() -> list[str]:
    """Every Python version that pyproject.toml admits, as X.Y."""
    listed = subprocess.run(
        ["sh", str(ROOT / "scripts" / "find_python.sh"), "--list"], capture_output=True, text=True, check=True
    )
    return listed.stdout.split()


def shipped_wheels(release: str, versions: list[str]) -> list[str]:
    """The file names of every wheel of the release."""
    names: list[str] = []
    for python in versions:
        tag = "cp" + python.replace(".", "")
        names.extend(f"vesmira-{release}-{tag}-{tag}-{platform}.whl" for platform in PLATFORMS)
    return names


def substitute(text: str) -> str:
    """A page's text with the version written in for its placeholder."""
    return text.replace(PLACEHOLDER, version())


def sha256(path: Path) -> str:
    with open(path, "rb") as stream:
        return hashlib.file_digest(stream, "sha256").hexdigest()


def write_sums(dist: Path, wheels: list[str]) -> str:
    """Checks that `dist` holds exactly `wheels` (and the documentation),
    then writes their SHA256SUMS; returns its text. Raises ValueError
    naming what is missing or too much."""
    present = sorted(path.name for path in dist.iterdir() if path.name not in (SUMS, DOCS))
    missing = sorted(set(wheels) - set(present))
    extra = sorted(set(present) - set(wheels))
    if missing or extra:
        said = [f"missing {', '.join(missing)}"] if missing else []
        said += [f"not of this release: {', '.join(extra)}"] if extra else []
        raise ValueError(f"{dist}: " + "; ".join(said))
    text = "".join(f"{sha256(dist / name)}  {name}\n" for name in sorted(wheels))
    (dist / SUMS).write_text(text, encoding="ascii", newline="\n")
    return text


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tools.release", description=__doc__.split("\n\n")[0])
    parser.add_argument("dist", type=Path, help="the release folder")
    arguments = parser.parse_args(argv)
    try:
        text = write_sums(arguments.dist, shipped_wheels(version(), python_versions()))
    except (ValueError, OSError) as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    print(text, end="")
    if not (arguments.dist / DOCS / "index.html").is_file():
        print(f"release: no built documentation in {arguments.dist / DOCS}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
