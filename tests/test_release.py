"""The release folder: exactly the wheels of this version, checked by their
SHA256SUMS; and no page names a wheel of any version but this one."""

import hashlib
import re
from pathlib import Path

import pytest

from testkit.helpers import ROOT
from tools import release

pytestmark = pytest.mark.once

VERSIONS = ["3.12", "3.13"]


def folder_with(tmp_path, names):
    dist = tmp_path / "dist"
    dist.mkdir()
    for name in names:
        (dist / name).write_bytes(name.encode())
    (dist / "docs").mkdir()
    return dist


def test_the_release_ships_both_platforms_for_each_version():
    assert release.shipped_wheels("1.2.3", VERSIONS) == [
        "vesmira-1.2.3-cp312-cp312-manylinux2014_x86_64.manylinux_2_17_x86_64.whl",
        "vesmira-1.2.3-cp312-cp312-win_amd64.whl",
        "vesmira-1.2.3-cp313-cp313-manylinux2014_x86_64.manylinux_2_17_x86_64.whl",
        "vesmira-1.2.3-cp313-cp313-win_amd64.whl",
    ]


def test_sums_are_written_in_the_form_sha256sum_checks(tmp_path):
    wheels = release.shipped_wheels("1.2.3", VERSIONS)
    dist = folder_with(tmp_path, wheels)
    release.write_sums(dist, wheels)
    lines = (dist / "SHA256SUMS").read_bytes().decode("ascii").splitlines()
    assert lines == [f"{hashlib.sha256(name.encode()).hexdigest()}  {name}" for name in sorted(wheels)]


WHEELS = release.shipped_wheels("1.2.3", VERSIONS)
FOLDERS = {
    "a wheel missing": (WHEELS[:-1], f"missing {WHEELS[-1]}"),
    "a wheel of another version": (
        [*WHEELS, "vesmira-1.2.2-cp312-cp312-win_amd64.whl"],
        "not of this release: vesmira-1.2.2-cp312-cp312-win_amd64.whl",
    ),
}


@pytest.mark.parametrize("present, said", FOLDERS.values(), ids=FOLDERS)
def test_a_folder_that_is_not_the_release_is_refused(tmp_path, present, said):
    dist = folder_with(tmp_path, present)
    with pytest.raises(ValueError, match=re.escape(said)):
        release.write_sums(dist, WHEELS)
    assert not (dist / "SHA256SUMS").exists()


def test_the_version_is_written_into_the_pages():
    assert release.substitute("vesmira-{{version}}-cp312") == f"vesmira-{release.version()}-cp312"


def test_no_page_names_a_wheel_of_a_fixed_version():
    named = [
        f"{page.relative_to(ROOT)}: {found}"
        for page in sorted(Path(ROOT, "docs").rglob("*.md"))
        if "_build" not in page.parts
        for found in re.findall(r"vesmira-\d[\w.]*-cp\d+\S*\.whl", page.read_text(encoding="utf-8"))
    ]
    named += re.findall(r"vesmira-\d[\w.]*-cp\d+\S*\.whl", Path(ROOT, "README.md").read_text(encoding="utf-8"))
    assert not named, "write the version as {{version}}:\n" + "\n".join(named)
