"""The installer under faults: whatever fails between reading the page and
putting its new content in place, the page is either untouched or complete,
the failure is reported, and no temporary file is left behind."""

import errno
import os
import shutil
import stat
import subprocess
import tempfile
import types

import pytest

import Add_strategy_Vesmira as installer
from testkit.helpers import run_python
from platform_facts import MODE_CALL, NOT_FOUND, WINDOWS, needs_symlinks, written

ANCHOR = '<option value="Quenthar">Quenthar</option> '
PAGE = f"<select>\n{ANCHOR}\n</select>\n"
CODE1 = installer.code1


class FailingOs(types.ModuleType):
    """The real os module, but one of its functions fails (or does
    something else first)."""

    def __init__(self, name, action):
        super().__init__("os")
        self.__dict__.update({k: getattr(os, k) for k in dir(os) if not k.startswith("__")})
        real = getattr(os, name)

        def wrapped(*args, **kwargs):
            action(*args)
            return real(*args, **kwargs)

        setattr(self, name, wrapped)


def refuse(*args, **kwargs):
    raise PermissionError(13, "Permission denied")


def disk_full(*args):
    raise OSError(28, "No space left on device")


@pytest.mark.parametrize(
    "function, action, message",
    [
        ("replace", refuse, "An error occurred: [Errno 13] Permission denied\n"),  # e.g. a sticky folder
        ("fsync", disk_full, "An error occurred: [Errno 28] No space left on device\n"),
        (MODE_CALL, refuse, "An error occurred: [Errno 13] Permission denied\n"),
    ],
)
def test_failure_before_rename_leaves_page_whole(tmp_path, monkeypatch, capsys, function, action, message):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    monkeypatch.setattr(installer, "os", FailingOs(function, action))
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == message
    assert page.read_text() == PAGE
    assert os.listdir(tmp_path) == ["index.html"]


def test_page_deleted_between_read_and_write(tmp_path, monkeypatch, capsys):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    real_open = open

    def open_then_delete(path, mode="r", *args, **kwargs):
        file = real_open(path, mode, *args, **kwargs)
        if mode == "r":
            lines = file.readlines()
            file.close()
            os.unlink(path)  # gone once it has been read
            import io

            return io.StringIO("".join(lines))
        return file

    monkeypatch.setattr(installer, "open", open_then_delete, raising=False)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    out = capsys.readouterr().out
    assert out.startswith("An error occurred: " + NOT_FOUND)
    assert os.listdir(tmp_path) == []  # no page made up, no temporary file


class SuppressingPage:
    """The page as a host's `open` gives it: reading fails, and its __exit__
    suppresses the error."""

    def __enter__(self):
        return self

    def readlines(self):
        raise OSError(5, "Input/output error")

    def __exit__(self, *exc):
        return True


def test_read_suppressed_by_the_page_context_leaves_its_lines_unbound(tmp_path, monkeypatch, capsys):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    monkeypatch.setattr(installer, "open", lambda *args, **kwargs: SuppressingPage(), raising=False)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    # As Python reports the local that the `with` block never assigned.
    assert capsys.readouterr().out == (
        "An error occurred: cannot access local variable 'lines' where it is not associated with a value\n"
    )
    assert page.read_text() == PAGE


def test_read_only_page_is_replaced_whole_with_its_mode(tmp_path):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    os.chmod(page, 0o444)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert page.read_text().count("Vesmira") == 2
    assert oct(page.stat().st_mode & 0o777) == oct(0o444)


@needs_symlinks
def test_dangling_symlink_is_reported(tmp_path, capsys):
    page = tmp_path / "index.html"
    page.symlink_to(tmp_path / "nowhere.html")
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out.startswith("An error occurred: [Errno 2] No such file or directory")
    assert page.is_symlink() and sorted(os.listdir(tmp_path)) == ["index.html"]


@pytest.mark.parametrize(
    "made, message",
    [
        (5, "cannot unpack non-iterable int object"),
        (("fd",), "not enough values to unpack (expected 2, got 1)"),
        (("fd", "path", "extra"), "too many values to unpack (expected 2)"),
    ],
)
def test_temporary_file_result_is_unpacked_like_python(tmp_path, monkeypatch, capsys, made, message):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    monkeypatch.setattr(tempfile, "mkstemp", lambda **kwargs: made)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == f"An error occurred: {message}\n"
    assert page.read_text() == PAGE


def test_descriptor_closed_when_opening_it_fails(tmp_path, monkeypatch, capsys):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    made = []
    real_mkstemp, real_open = tempfile.mkstemp, open

    def recording_mkstemp(**kwargs):
        made.append(real_mkstemp(**kwargs))
        return made[-1]

    def open_refusing_descriptors(file, *args, **kwargs):
        if isinstance(file, int):
            raise OSError(24, "Too many open files")
        return real_open(file, *args, **kwargs)

    monkeypatch.setattr(tempfile, "mkstemp", recording_mkstemp)
    monkeypatch.setattr(installer, "open", open_refusing_descriptors, raising=False)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == "An error occurred: [Errno 24] Too many open files\n"
    [(fd, _)] = made
    with pytest.raises(OSError) as closed:
        os.fstat(fd)
    assert closed.value.errno == errno.EBADF
    assert page.read_text() == PAGE and os.listdir(tmp_path) == ["index.html"]


IMPORT_FROM = """\
import os, sys
def descriptors():
    return len(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else 0
before = descriptors()
sys._MEIPASS = {folder!r}
import Add_strategy_Vesmira
print("imported, descriptors left open:", descriptors() - before)
"""


def make_fifo(path):
    os.mkfifo(path)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def make_folder(path):
    os.mkdir(path)


def link_to_fifo(path):
    os.mkfifo(str(path) + ".fifo")
    os.symlink(str(path) + ".fifo", path)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
@pytest.mark.parametrize("make_page", [make_fifo, link_to_dev_zero, make_folder, link_to_fifo])
def test_page_that_is_no_regular_file_is_refused_at_once(tmp_path, make_page):
    page = tmp_path / "index.html"
    make_page(page)
    # A FIFO would hold the import for ever and /dev/zero fill the memory:
    # a fresh interpreter with a deadline keeps the failure out of this one.
    result = run_python(IMPORT_FROM.format(folder=str(tmp_path)), timeout=60)
    assert result.stdout.splitlines() == [
        f"An error occurred: Not a regular file: {str(page)!r}",
        "imported, descriptors left open: 0",
    ], result.stderr
    assert result.returncode == 0


def refuse_new_owner(fd, uid, gid):
    if uid != -1:
        raise PermissionError(1, "Operation not permitted")


def refuse_all(*args):
    raise PermissionError(1, "Operation not permitted")


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to give pages away")
@pytest.mark.parametrize(
    "refusal, kept",
    [
        (None, "owner and group"),
        (refuse_new_owner, "group"),  # a member of the page's group may still set it
        (refuse_all, "nothing"),  # not an error: the page is then ours
    ],
)
def test_rewritten_page_keeps_owner_group_and_mode(tmp_path, monkeypatch, capsys, refusal, kept):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    os.chown(page, 12345, 23456)
    os.chmod(page, 0o6640)  # a change of owner would clear the set-id bits
    if refusal:
        monkeypatch.setattr(installer, "os", FailingOs("fchown", refusal))
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == ""
    info = page.stat()
    assert page.read_text() == PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)
    expected = {
        "owner and group": (12345, 23456),
        "group": (os.geteuid(), 23456),
        "nothing": (os.geteuid(), os.getegid()),
    }[kept]
    assert (info.st_uid, info.st_gid) == expected
    assert stat.S_IMODE(info.st_mode) == 0o6640
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.skipif(WINDOWS, reason="Windows renames no open file, so the temporary name cannot be swapped meanwhile")
def test_mode_set_on_the_new_file_not_on_its_name(tmp_path, monkeypatch):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    os.chmod(page, 0o644)
    victim = tmp_path / "private"
    victim.write_text("secret")
    os.chmod(victim, 0o600)

    def swap_temporary_name_for_link(*args):
        # Someone who may write to the folder puts a link in place of the
        # temporary file while it is being written.
        [temporary] = [name for name in os.listdir(tmp_path) if name.endswith(".tmp")]
        os.replace(tmp_path / temporary, tmp_path / "moved-away")
        os.symlink(victim, tmp_path / temporary)

    monkeypatch.setattr(installer, "os", FailingOs("fsync", swap_temporary_name_for_link))
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert stat.S_IMODE(victim.stat().st_mode) == 0o600
    assert stat.S_IMODE((tmp_path / "moved-away").stat().st_mode) == 0o644


# CR LF lines read back as line feeds: the new content is shorter than the
# old, so a page written in place must be cut to its new length.
CRLF_PAGE = ("<select>\r\n" + ANCHOR + "\r\n" + "<option>x</option>\r\n" * 80).encode()
CRLF_PAGE_AFTER = written("<select>\n" + ANCHOR + CODE1 + "<option>x</option>\n" * 80).encode()


def immutable_folder(folder, monkeypatch):
    if not shutil.which("chattr") or subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode:
        pytest.skip("chattr +i is not available here")
    return lambda: subprocess.run(["chattr", "-i", str(folder)], check=True)


def mkstemp_refused(folder, monkeypatch):
    monkeypatch.setattr(tempfile, "mkstemp", refuse)
    return lambda: None


@pytest.mark.parametrize("refuse_new_files", [immutable_folder, mkstemp_refused])
def test_folder_refusing_new_files_gets_page_written_in_place(tmp_path, monkeypatch, capsys, refuse_new_files):
    folder = tmp_path / "site"
    folder.mkdir()
    page = folder / "index.html"
    page.write_bytes(CRLF_PAGE)
    other_name = tmp_path / "hard-link.html"
    os.link(page, other_name)
    inode = page.stat().st_ino
    allow_again = refuse_new_files(folder, monkeypatch)
    try:
        installer.add_code_after_line(str(page), CODE1, ANCHOR)
        listing = os.listdir(folder)
    finally:
        allow_again()
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == CRLF_PAGE_AFTER
    assert page.stat().st_ino == inode and other_name.read_bytes() == CRLF_PAGE_AFTER  # every link sees it
    assert listing == ["index.html"]


def test_page_replaced_by_rename_leaves_other_hard_links_alone(tmp_path):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    other_name = tmp_path / "hard-link.html"
    os.link(page, other_name)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert page.read_text() == PAGE.replace(ANCHOR + "\n", ANCHOR + CODE1)
    assert other_name.read_text() == PAGE
