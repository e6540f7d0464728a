"""read_data_from_file: JSON files, None for an empty file."""
import json
import pathlib

import pytest

import Vesmira
from helpers import traceback_names


@pytest.mark.parametrize("content, expected", [
    (b"", None),
    (b"null", None),
    (b'{"b": 1, "a": [1, 2.5, "x", true, false, null]}', {"b": 1, "a": [1, 2.5, "x", True, False, None]}),
    (b"[1, 2]\r\n", [1, 2]),
    (b'"caf\xc3\xa9"', "café"),
    (b"12345678901234567890123", 12345678901234567890123),
])
def test_reads_json(tmp_path, content, expected):
    path = tmp_path / "data.json"
    path.write_bytes(content)
    for form in (str(path), bytes(path), path):
        result = Vesmira.read_data_from_file(form)
        assert result == expected
    if isinstance(expected, dict):
        assert list(result) == ["b", "a"]


@pytest.mark.parametrize("content, error", [
    (b"\n", json.JSONDecodeError),
    (b"   ", json.JSONDecodeError),
    (b"{invalid", json.JSONDecodeError),
    (b"\xff\xfe\xfa", UnicodeDecodeError),
])
def test_bad_content_raises_after_closing(tmp_path, monkeypatch, content, error):
    path = tmp_path / "data.json"
    path.write_bytes(content)
    opened = []
    real_open = open

    def recording_open(*args, **kwargs):
        opened.append(real_open(*args, **kwargs))
        return opened[-1]

    monkeypatch.setattr("builtins.open", recording_open)
    with pytest.raises(error) as info:
        Vesmira.read_data_from_file(path)
    assert "Vesmira.read_data_from_file" in traceback_names(info.value)
    assert len(opened) == 1 and opened[0].closed


def test_empty_file_is_not_opened(tmp_path, monkeypatch):
    path = tmp_path / "empty.json"
    path.write_bytes(b"")
    monkeypatch.setattr("builtins.open", lambda *a, **k: pytest.fail("opened"))
    assert Vesmira.read_data_from_file(path) is None


def test_missing_file_fails_in_stat(tmp_path, monkeypatch):
    monkeypatch.setattr("builtins.open", lambda *a, **k: pytest.fail("opened"))
    with pytest.raises(FileNotFoundError) as info:
        Vesmira.read_data_from_file(tmp_path / "missing.json")
    assert traceback_names(info.value)[-1] == "Vesmira.read_data_from_file"


@pytest.mark.parametrize("bad", [None, 3.5, ["x"], object()])
def test_bad_path_types(bad):
    with pytest.raises(TypeError) as info:
        Vesmira.read_data_from_file(bad)
    assert traceback_names(info.value)[-1] == "Vesmira.read_data_from_file"


def test_uses_module_namespace_at_each_call(tmp_path, monkeypatch):
    path = tmp_path / "data.json"
    path.write_text("[1]")

    class FakeJson:
        @staticmethod
        def load(file):
            return ("fake", file.read())

    monkeypatch.setattr(Vesmira, "json", FakeJson)
    assert Vesmira.read_data_from_file(pathlib.Path(path)) == ("fake", "[1]")
