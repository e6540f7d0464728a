"""read_data_from_file: JSON files, None for an empty file."""

import json
import pathlib

import pytest

import Vesmira
from testkit.helpers import traceback_names
from platform_facts import DEFAULT_ENCODING, undecodable


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"", None),
        (b"null", None),
        (b'{"b": 1, "a": [1, 2.5, "x", true, false, null]}', {"b": 1, "a": [1, 2.5, "x", True, False, None]}),
        (b"[1, 2]\r\n", [1, 2]),
        (b'"' + "café".encode(DEFAULT_ENCODING) + b'"', "café"),  # the platform's default encoding
        (b"12345678901234567890123", 12345678901234567890123),
    ],
)
def test_reads_json(tmp_path, content, expected):
    path = tmp_path / "data.json"
    path.write_bytes(content)
    for form in (str(path), bytes(path), path):
        result = Vesmira.read_data_from_file(form)
        assert result == expected
    if isinstance(expected, dict):
        assert list(result) == ["b", "a"]


@pytest.mark.parametrize(
    "content, error",
    [
        (b"\n", json.JSONDecodeError),
        (b"   ", json.JSONDecodeError),
        (b"{invalid", json.JSONDecodeError),
        (undecodable()[0], UnicodeDecodeError),
    ],
)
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


# --- the file as a context, with `open` replaced by the host -------------------------------------


class NoContext:
    def read(self):
        return "[1]"


class InstanceOnly(NoContext):
    """__enter__ and __exit__ on the instance only: Python's `with` ignores them."""

    def __init__(self):
        self.__enter__ = lambda: self
        self.__exit__ = lambda *exc: None


class EnterOnly(NoContext):
    def __enter__(self):
        return self


class ClassLevel(NoContext):
    """Special methods that are not plain functions, bound as Python binds them."""

    log = []

    @classmethod
    def __enter__(cls):
        cls.log.append(("enter", cls))
        return ClassLevel()

    @staticmethod
    def __exit__(*exc):
        ClassLevel.log.append(("exit", exc))


def read_with_open(monkeypatch, tmp_path, opened):
    path = tmp_path / "data.json"
    path.write_text("[1]")
    monkeypatch.setattr(Vesmira, "open", lambda *args: opened, raising=False)
    return Vesmira.read_data_from_file(path)


@pytest.mark.parametrize(
    "opened, message",
    [
        (NoContext(), "'NoContext' object does not support the context manager protocol"),
        (InstanceOnly(), "'InstanceOnly' object does not support the context manager protocol"),
        (EnterOnly(), "'EnterOnly' object does not support the context manager protocol (missed __exit__ method)"),
    ],
)
def test_open_that_gives_no_context_manager(monkeypatch, tmp_path, opened, message):
    with pytest.raises(TypeError) as info:
        read_with_open(monkeypatch, tmp_path, opened)
    assert str(info.value) == message
    assert traceback_names(info.value)[-1] == "Vesmira.read_data_from_file"


class Failing(NoContext):
    """A file whose read fails, with an __exit__ given by the case."""

    def __init__(self, exit):
        self.exit = exit

    def __enter__(self):
        return self

    def read(self):
        raise ValueError("unreadable")

    def __exit__(self, kind, value, traceback):
        return self.exit(value)


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def reraise(error):
    raise error


def raise_other(error):
    raise KeyError("exit failed")


def python_reader(opened):
    """The reader's steps after the size test, written in Python."""
    with opened as file:
        data = json.load(file)
    return data


def outcome(call):
    """What a call gives: its value, or its error's type and text with the
    type of its context and whether the context is the error itself."""
    try:
        return "value", call()
    except Exception as error:  # noqa: BLE001 - any error's context is what is compared
        context = error.__context__
        return type(error), str(error), type(context), context is error


@pytest.mark.parametrize(
    "exit",
    [
        pytest.param(lambda error: True, id="suppresses"),
        pytest.param(lambda error: 1, id="suppresses-with-a-true-int"),
        pytest.param(lambda error: None, id="lets-it-pass"),
        pytest.param(reraise, id="raises-the-same-error-again"),
        pytest.param(raise_other, id="raises-another-error"),
        pytest.param(lambda error: BadTruth(), id="answer-whose-truth-raises"),
    ],
)
def test_a_failed_read_ends_as_in_python(monkeypatch, tmp_path, exit):
    expected = outcome(lambda: python_reader(Failing(exit)))
    assert outcome(lambda: read_with_open(monkeypatch, tmp_path, Failing(exit))) == expected


def test_a_suppressed_error_leaves_the_data_unbound(monkeypatch, tmp_path):
    with pytest.raises(UnboundLocalError) as info:
        read_with_open(monkeypatch, tmp_path, Failing(lambda error: True))
    assert str(info.value) == "cannot access local variable 'data' where it is not associated with a value"
    assert traceback_names(info.value)[-1] == "Vesmira.read_data_from_file"


def test_special_methods_bound_as_python_binds_them(monkeypatch, tmp_path):
    ClassLevel.log.clear()
    assert read_with_open(monkeypatch, tmp_path, ClassLevel()) == [1]
    assert ClassLevel.log == [("enter", ClassLevel), ("exit", (None, None, None))]
