"""The checker's `installation` clause: the files pip installed into a host
folder compared with the wheel's RECORD, so that an upgrade that half
happened (old modules kept beside a new record, or modules of two versions)
fails with the files named."""

import base64
import hashlib
import os
from importlib import metadata

import pytest

from vesmira_hostcheck import FAIL, PASS, SKIP
from vesmira_hostcheck._installed import check_folder

pytestmark = pytest.mark.shipped_python

VESMIRA = "Vesmira.pyd"  # the names of the win_amd64 wheel's modules
INSTALLER = "Add_strategy_Vesmira.pyd"
STUB = "Vesmira-stubs/__init__.pyi"


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def install(folder, version: str, files: dict[str, bytes]) -> None:
    """What pip install --target leaves for the wheel of `version`: its
    files, and its .dist-info whose RECORD lists them."""
    dist_info = folder / f"vesmira-{version}.dist-info"
    dist_info.mkdir()
    (dist_info / "METADATA").write_text(f"Metadata-Version: 2.1\nName: vesmira\nVersion: {version}\n")
    lines = [record_line(f"{dist_info.name}/METADATA", (dist_info / "METADATA").read_bytes())]
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
        lines.append(record_line(name, data))
    lines.append(f"{dist_info.name}/RECORD,,\n")
    (dist_info / "RECORD").write_text("".join(lines))
    # Each install's record a second later than the one before.
    later = max([record.stat().st_mtime for record in folder.glob("*.dist-info/RECORD")]) + 1
    os.utime(dist_info / "RECORD", (later, later))


def wheel(version: str) -> dict[str, bytes]:
    return {name: f"{name} of {version}".encode() for name in (VESMIRA, INSTALLER, STUB)}


def installed(folder):
    install(folder, "0.2.0", wheel("0.2.0"))


def installed_twice_without_upgrade(folder):
    install(folder, "0.1.0", wheel("0.1.0"))
    # The second install adds its record and leaves every file already there.
    old = {name: (folder / name).read_bytes() for name in wheel("0.2.0")}
    install(folder, "0.2.0", wheel("0.2.0"))
    for name, data in old.items():
        (folder / name).write_bytes(data)


def upgraded(folder):
    """--upgrade with the host stopped: every file replaced, and the old
    version's record left beside the new one, as pip leaves it."""
    install(folder, "0.1.0", wheel("0.1.0"))
    install(folder, "0.2.0", wheel("0.2.0"))


def upgrade_cut_short(folder):
    """--upgrade while the host runs: the installer was replaced, then the
    loaded Vesmira module could not be."""
    install(folder, "0.2.0", wheel("0.2.0"))
    (folder / VESMIRA).write_bytes(wheel("0.1.0")[VESMIRA])


def module_removed(folder):
    installed(folder)
    (folder / INSTALLER).unlink()


def stub_edited(folder):
    installed(folder)
    (folder / STUB).write_text("def anything(): ...\n")


def module_of_another_build(folder):
    installed(folder)
    (folder / "Vesmira.cp313-win_amd64.pyd").write_bytes(b"copied by hand")


def copied_by_hand(folder):
    (folder / VESMIRA).write_bytes(b"a module")


CASES = {
    "installed": (installed, PASS, ["vesmira 0.2.0 in HOST_FOLDER"]),
    "upgraded": (upgraded, PASS, ["vesmira 0.2.0 in HOST_FOLDER", "earlier install beside it: vesmira-0.1.0"]),
    "installed twice without --upgrade": (
        installed_twice_without_upgrade,
        FAIL,
        [
            f"vesmira-0.2.0.dist-info/RECORD: changed {VESMIRA}, changed {INSTALLER}",
            "the record of an earlier install beside it (vesmira-0.1.0.dist-info)",
        ],
    ),
    "upgrade cut short": (
        upgrade_cut_short,
        FAIL,
        [f"vesmira-0.2.0.dist-info/RECORD: changed {VESMIRA}", "stop the host"],
    ),
    "a module removed": (module_removed, FAIL, [f"missing {INSTALLER}"]),
    "a stub edited": (stub_edited, FAIL, [f"changed {STUB}"]),
    "a module no record lists": (
        module_of_another_build,
        FAIL,
        ["not from the installed wheel: Vesmira.cp313-win_amd64.pyd"],
    ),
    "copied without pip's record": (copied_by_hand, SKIP, [f"{VESMIRA} in HOST_FOLDER came without pip's record"]),
}


@pytest.mark.parametrize("make_folder, verdict, said", CASES.values(), ids=CASES)
def test_installed_files_against_the_record(tmp_path, make_folder, verdict, said):
    make_folder(tmp_path)
    got, detail = check_folder(str(tmp_path))
    assert got == verdict, detail
    for text in said:
        assert text in detail
    assert "\n" not in detail


def test_a_folder_without_the_modules_checks_the_environment(tmp_path):
    """The host imports the modules from the environment: the
    environment's install of the wheel is the one checked (here, the test
    environment's own)."""
    environment = metadata.distribution("vesmira")
    assert check_folder(str(tmp_path)) == (
        PASS,
        f"vesmira {environment.version} in {environment.locate_file('')}: every file as its RECORD lists it",
    )
