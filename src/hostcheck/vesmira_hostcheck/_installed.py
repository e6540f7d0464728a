"""Whether the installed modules are whole and of one version: every file
that pip recorded when it installed the wheel (the RECORD of its
`vesmira-VERSION.dist-info`, the one written last where pip left an
earlier one beside it) compared with the file there now, by its SHA-256.

A second `pip install --target HOST` without `--upgrade` adds the new
.dist-info and keeps the old modules; an upgrade cut short (on Windows, a
module that the running host holds open cannot be replaced) leaves modules
of two versions. Both show here, with the files named. The folder checked
is the host's when it holds the modules or a .dist-info of them, else the
environment whose modules the host imports."""

import base64
import csv
import hashlib
import os
import re
from importlib import metadata
from pathlib import Path

from ._checks import FAIL, PASS, SKIP

DISTRIBUTION = "vesmira"
DIST_INFO = re.compile(r"vesmira-(?P<version>[^-]+)\.dist-info", re.IGNORECASE)
# A file the interpreter would import as one of the two modules: an
# extension module of any interpreter's suffix (Vesmira.cp312-win_amd64.pyd,
# Vesmira.cpython-312-x86_64-linux-gnu.so, Vesmira.pyd).
MODULE_FILE = re.compile(r"(Vesmira|Add_strategy_Vesmira)\.([^.]+\.)?(pyd|so)", re.IGNORECASE)
UPGRADE = 'stop the host, then pip install --upgrade --target "HOST_FOLDER" with the wheel'


def _digest(path: Path) -> str:
    with open(path, "rb") as file:
        digest = hashlib.file_digest(file, "sha256").digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def recorded_files(distribution: metadata.Distribution) -> list[tuple[str, str]]:
    """(path, hash) of each line of the RECORD, the hash '' where none is
    recorded. Read here rather than through `Distribution.files`, which
    leaves out the files that are missing."""
    text = distribution.read_text("RECORD") or ""
    return [(row[0], row[1] if len(row) > 1 else "") for row in csv.reader(text.splitlines()) if row]


def differences(distribution: metadata.Distribution) -> list[str]:
    """What differs from the distribution's RECORD: 'changed NAME' and
    'missing NAME' for each file recorded with its SHA-256, in the RECORD's
    order."""
    found = []
    for name, recorded_hash in recorded_files(distribution):
        mode, _, value = recorded_hash.partition("=")
        if mode != "sha256":
            continue  # the RECORD itself, or a file recorded without a hash
        path = Path(str(distribution.locate_file(name)))
        if not path.is_file():
            found.append(f"missing {name}")
        elif _digest(path) != value:
            found.append(f"changed {name}")
    return found


def _recorded_modules(distribution: metadata.Distribution) -> set[str]:
    return {os.path.normcase(name) for name, _ in recorded_files(distribution)}


def check_folder(folder: str) -> tuple[str, str]:
    """(verdict, detail) for the installed modules that a host in `folder`
    imports."""
    names = sorted(os.listdir(folder))
    dist_infos = [name for name in names if DIST_INFO.fullmatch(name) and os.path.isdir(os.path.join(folder, name))]
    modules = [name for name in names if MODULE_FILE.fullmatch(name)]
    if not dist_infos:
        if modules:
            return SKIP, (
                f"{', '.join(modules)} in HOST_FOLDER came without pip's record (no vesmira-VERSION.dist-info "
                "beside them): nothing to compare them with"
            )
        try:
            distribution = metadata.distribution(DISTRIBUTION)
        except metadata.PackageNotFoundError:
            return SKIP, "no installed vesmira wheel found, in HOST_FOLDER or the environment"
        where = str(distribution.locate_file(""))
        problems = differences(distribution)
        if problems:
            return FAIL, f"vesmira {distribution.version} in {where} differs from its RECORD: {'; '.join(problems)}"
        return PASS, f"vesmira {distribution.version} in {where}: every file as its RECORD lists it"
    # pip install --target leaves the record of a version it replaced: the
    # record written last is the install the folder must match.
    dist_infos.sort(key=lambda name: os.stat(os.path.join(folder, name, "RECORD")).st_mtime_ns)
    latest = dist_infos[-1]
    distribution = metadata.PathDistribution(Path(folder, latest))
    problems = []
    found = differences(distribution)
    if found:
        problems.append(f"{latest}/RECORD: {', '.join(found)}")
        if len(dist_infos) > 1:
            problems.append(
                f"the record of an earlier install beside it ({', '.join(dist_infos[:-1])}): an install over "
                "another without --upgrade keeps the old files"
            )
    recorded = _recorded_modules(distribution)
    strays = [module for module in modules if os.path.normcase(module) not in recorded]
    if strays:
        problems.append(f"not from the installed wheel: {', '.join(strays)}")
    if problems:
        return FAIL, "; ".join(problems) + f" ({UPGRADE})"
    left = (
        f" (pip left the record of an earlier install beside it: {', '.join(dist_infos[:-1])})"
        if dist_infos[:-1]
        else ""
    )
    return PASS, f"vesmira {distribution.version} in HOST_FOLDER: every file as its RECORD lists it{left}"
