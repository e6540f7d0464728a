"""The page as hosts have it: in any encoding, read-only, or held open by
another program. Every byte of the page other than the inserted line is
kept; an edit that cannot be made leaves the page as it was, with nothing
else in its folder, and says so in one line.

Windows refuses to replace a file that is read-only or that another
program holds open, and to remove a read-only file; Wine replaces a
read-only file all the same. `windows_rules` gives the installer an `os`
that keeps Windows' rules, so that the same cases run on Linux, under Wine
and on Windows."""

import errno
import os
import stat
import tempfile
import types

import pytest

import Add_strategy_Vesmira as installer
from platform_facts import WINDOWS

ANCHOR = '<option value="Quenthar">Quenthar</option> '
CODE1 = installer.code1
BEFORE = b"<select>\n"
AFTER = b"</select>\n"


def page_bytes(comment: bytes) -> bytes:
    return comment + BEFORE + ANCHOR.encode() + b"\n" + AFTER


def edited_bytes(comment: bytes) -> bytes:
    """The page with the option inserted, its line ends the platform's, as
    text mode writes them."""
    edited = comment + BEFORE + ANCHOR.encode() + CODE1.encode() + AFTER
    return edited.replace(b"\n", os.linesep.encode())


# Pages whose first line holds characters beyond ASCII. Each decodes with
# the platform's encoding, or does not (a UTF-8 page with a byte that the
# Western Windows code page lacks: the 0x8d of "č" and the 0x81 of "Ł");
# either way every byte comes back.
ENCODED_COMMENTS = {
    "utf-8, Czech and Polish": "<!-- Příliš žluťoučký kůň, Łódź, č -->\n".encode(),
    "utf-8, French": "<!-- café crème -->\n".encode(),
    "latin-1": "<!-- café crème -->\n".encode("latin-1"),
    "stray bytes": b"<!-- \xff\xfe\x81\x8d\x90 -->\n",
    "no byte beyond ascii": b"<!-- plain -->\n",
}


@pytest.mark.parametrize("comment", ENCODED_COMMENTS.values(), ids=ENCODED_COMMENTS)
def test_every_byte_of_the_page_is_kept(tmp_path, capsys, comment):
    page = tmp_path / "index.html"
    page.write_bytes(page_bytes(comment))
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == edited_bytes(comment)
    assert os.listdir(tmp_path) == ["index.html"]


def test_undecodable_page_without_the_anchor_is_left_as_it_was(tmp_path, capsys):
    page = tmp_path / "index.html"
    content = ENCODED_COMMENTS["stray bytes"] + AFTER
    page.write_bytes(content)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out == f"Target line '{ANCHOR}' not found in file. Code not added.\n"
    assert page.read_bytes() == content


def is_read_only(path) -> bool:
    return not os.stat(path).st_mode & stat.S_IWRITE


# Windows' ERROR_ACCESS_DENIED: the error's number on Windows (Linux keeps
# the errno).
ACCESS_DENIED = 5
DENIED_SHOWN = f"[WinError {ACCESS_DENIED}]" if WINDOWS else f"[Errno {errno.EACCES}]"


def windows_rules(held_open=()):
    """The real os module, except that os.replace refuses a read-only
    target or one held open, and os.unlink a read-only file, as Windows
    does (ERROR_ACCESS_DENIED)."""
    rules = types.ModuleType("os")
    rules.__dict__.update({k: getattr(os, k) for k in dir(os) if not k.startswith("__")})
    held = {os.path.realpath(path) for path in held_open}

    def replace(source, target):
        if os.path.realpath(target) in held or (os.path.exists(target) and is_read_only(target)):
            raise PermissionError(errno.EACCES, "Access is denied", source, ACCESS_DENIED, target)
        os.replace(source, target)

    def unlink(path):
        if is_read_only(path):
            raise PermissionError(errno.EACCES, "Access is denied", path, ACCESS_DENIED)
        os.unlink(path)

    rules.replace = replace
    rules.unlink = unlink
    return rules


# (read-only, held open, edited): a read-only page is edited and stays
# read-only, as on Linux; a page held open is left as it was, its read-only
# bit too.
WINDOWS_CASES = {
    "read-only": (True, False, True),
    "held open": (False, True, False),
    "read-only and held open": (True, True, False),
}


@pytest.mark.parametrize("read_only, held_open, edited", WINDOWS_CASES.values(), ids=WINDOWS_CASES)
def test_page_under_windows_rules(tmp_path, monkeypatch, capsys, read_only, held_open, edited):
    page = tmp_path / "index.html"
    page.write_bytes(page_bytes(b""))
    if read_only:
        os.chmod(page, stat.S_IREAD)
    monkeypatch.setattr(installer, "os", windows_rules([page] if held_open else []))
    try:
        installer.add_code_after_line(str(page), CODE1, ANCHOR)
        after, kept_read_only = page.read_bytes(), is_read_only(page)
    finally:
        os.chmod(page, stat.S_IREAD | stat.S_IWRITE)  # so that pytest can remove it (on Windows)
    out = capsys.readouterr().out
    assert kept_read_only == read_only
    if edited:
        assert (out, after) == ("", edited_bytes(b""))
    else:
        assert out == f"An error occurred: {DENIED_SHOWN} Access is denied: {str(page)!r}\n"
        assert after == page_bytes(b"")
    assert os.listdir(tmp_path) == ["index.html"]


def test_page_held_open_by_another_program(tmp_path, capsys):
    """Without any stand-in: Windows (and Wine) replaces no file that
    another program holds open, and the page is left as it was; Linux
    replaces it, and the other program keeps reading the old page."""
    page = tmp_path / "index.html"
    page.write_bytes(page_bytes(b""))
    with open(page, "rb") as held:
        installer.add_code_after_line(str(page), CODE1, ANCHOR)
        out = capsys.readouterr().out
        assert held.read() == page_bytes(b"")
    if WINDOWS:
        assert out.startswith("An error occurred: [WinError ") and out.endswith(f": {str(page)!r}\n")
        assert page.read_bytes() == page_bytes(b"")
    else:
        assert (out, page.read_bytes()) == ("", edited_bytes(b""))
    assert os.listdir(tmp_path) == ["index.html"]


def test_read_only_page_in_a_folder_that_takes_no_new_file(tmp_path, monkeypatch, capsys):
    """The page would be written in place, which its read-only bit forbids
    (Windows and Linux alike, but for Linux's superuser, whose `open`
    here keeps Windows' rule): left as it was, one line naming it."""
    page = tmp_path / "index.html"
    page.write_bytes(page_bytes(b""))
    os.chmod(page, stat.S_IREAD)

    def refuse(*args, **kwargs):
        raise PermissionError(errno.EACCES, "Permission denied")

    def open_by_windows_rules(file, mode="r", *args, **kwargs):
        if "+" in mode and is_read_only(file):
            raise PermissionError(errno.EACCES, "Permission denied", file)
        return open(file, mode, *args, **kwargs)

    monkeypatch.setattr(tempfile, "mkstemp", refuse)
    monkeypatch.setattr(installer, "open", open_by_windows_rules, raising=False)
    try:
        installer.add_code_after_line(str(page), CODE1, ANCHOR)
        after, kept_read_only = page.read_bytes(), is_read_only(page)
    finally:
        os.chmod(page, stat.S_IREAD | stat.S_IWRITE)
    assert capsys.readouterr().out == f"An error occurred: [Errno {errno.EACCES}] Permission denied: {str(page)!r}\n"
    assert (after, kept_read_only) == (page_bytes(b""), True)
    assert os.listdir(tmp_path) == ["index.html"]
