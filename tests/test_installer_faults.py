"""The installer under faults: whatever fails between reading the page and
putting its new content in place, the page is either untouched or complete,
the failure is reported, and no temporary file is left behind."""
import os
import types

import pytest

import Add_strategy_Vesmira as installer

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


def refuse(*args):
    raise PermissionError(13, "Permission denied")


def disk_full(*args):
    raise OSError(28, "No space left on device")


@pytest.mark.parametrize("function, action, message", [
    ("replace", refuse, "An error occurred: [Errno 13] Permission denied\n"),   # folder not writable
    ("fsync", disk_full, "An error occurred: [Errno 28] No space left on device\n"),
    ("chmod", refuse, "An error occurred: [Errno 13] Permission denied\n"),
])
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
            os.unlink(path)             # gone once it has been read
            import io
            return io.StringIO("".join(lines))
        return file

    monkeypatch.setattr(installer, "open", open_then_delete, raising=False)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    out = capsys.readouterr().out
    assert out.startswith("An error occurred: [Errno 2] No such file or directory")
    assert os.listdir(tmp_path) == []   # no page made up, no temporary file


def test_read_only_page_is_replaced_whole_with_its_mode(tmp_path):
    page = tmp_path / "index.html"
    page.write_text(PAGE)
    os.chmod(page, 0o444)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert page.read_text().count("Vesmira") == 2
    assert oct(page.stat().st_mode & 0o777) == oct(0o444)


def test_page_in_another_encoding_is_reported_untouched(tmp_path, capsys):
    page = tmp_path / "index.html"
    content = f"<!-- caf\xe9 -->\n{ANCHOR}\n".encode("latin-1")
    page.write_bytes(content)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out.startswith("An error occurred: 'utf-8' codec can't decode byte 0xe9")
    assert page.read_bytes() == content


def test_dangling_symlink_is_reported(tmp_path, capsys):
    page = tmp_path / "index.html"
    page.symlink_to(tmp_path / "nowhere.html")
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert capsys.readouterr().out.startswith("An error occurred: [Errno 2] No such file or directory")
    assert page.is_symlink() and sorted(os.listdir(tmp_path)) == ["index.html"]
