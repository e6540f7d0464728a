"""The exception being handled, around a `with` block of ours whose body
fails: what is handled afterwards is what Python's own `with` leaves, in a
generator (which has a state of its own) as in a plain frame."""

import json
import sys

import pytest

import Add_strategy_Vesmira as installer
import Vesmira


def python_reader(path):
    """The reader in plain Python: a `with` block whose body fails."""
    with open(path) as file:
        return json.load(file)


def python_installer(path, code, target):
    with open(path) as file:
        return file.readlines()


def bad_json(tmp_path):
    path = tmp_path / "data.json"
    path.write_text("{not json")
    return (str(path),)


def undecodable_page(tmp_path):
    path = tmp_path / "page.py"
    path.write_bytes(b"\xff\xfe\xfa not text\n")
    return (str(path), "x = 1\n", "anchor")


CASES = {
    "reader": (Vesmira.read_data_from_file, python_reader, bad_json),
    "installer": (installer.add_code_after_line, python_installer, undecodable_page),
}


def handled_states(call, args):
    """Runs `call(*args)` (which fails) in a generator whose caller is inside
    an `except` block, and what the generator sees as handled: after the
    failure inside its own `except`, then after the caller has left its
    `except` block; and the context of an error raised there."""

    def generator():
        try:
            call(*args)
        except Exception:  # noqa: BLE001 - the failure is the point
            pass
        yield sys.exception()
        yield sys.exception()
        try:
            raise LookupError("later")
        except LookupError as later:
            yield later.__context__

    frames = generator()
    try:
        raise KeyError("the caller's")
    except KeyError:
        inside_callers_except = next(frames)
    return [inside_callers_except, next(frames), next(frames)]


@pytest.mark.parametrize("case", CASES)
def test_generator_keeps_no_exception_of_its_caller(tmp_path, case):
    ours, python, make_args = CASES[case]
    args = make_args(tmp_path)
    expected = handled_states(python, args)
    assert [type(state) for state in expected] == [KeyError, type(None), type(None)]
    assert [type(state) for state in handled_states(ours, args)] == [KeyError, type(None), type(None)]


@pytest.mark.parametrize("case", CASES)
def test_handled_exception_of_the_frame_itself_is_kept(tmp_path, case):
    """Called inside an `except` block of the generator itself, the
    generator's own exception is handled again once the call has failed."""
    ours, _, make_args = CASES[case]
    args = make_args(tmp_path)

    def generator():
        try:
            raise ValueError("the generator's own")
        except ValueError as own:
            try:
                ours(*args)
            except Exception:  # noqa: BLE001
                pass
            yield sys.exception() is own
            yield sys.exception() is own
        yield sys.exception()

    frames = generator()
    try:
        raise KeyError("the caller's")
    except KeyError:
        first = next(frames)
    assert [first, next(frames), next(frames)] == [True, True, None]
