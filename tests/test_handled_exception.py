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


# Where the failing `with` runs, and what is handled around it; each
# scenario calls `call(*args)` (which fails and is caught) and returns what
# the code around it sees afterwards, as texts.
def thrown_in_from_the_callers_except(call, args):
    """The caller throws the exception it is handling into the generator,
    which catches it: both frames handle the same exception object."""
    seen = []

    def generator():
        try:
            yield
        except ValueError:
            try:
                call(*args)
            except Exception:  # noqa: BLE001
                pass
            seen.append(repr(sys.exception()))
            yield
            seen.append(repr(sys.exception()))
            try:
                raise  # the generator's own handled exception
            except ValueError as again:
                seen.append("raised again: " + repr(again))

    frames = generator()
    next(frames)
    try:
        raise ValueError("shared")
    except ValueError as error:
        frames.throw(error)
    seen.append("caller after its except: " + repr(sys.exception()))
    next(frames, None)
    return seen


def another_exception_thrown_in(call, args):
    seen = []

    def generator():
        try:
            yield
        except ValueError:
            try:
                call(*args)
            except Exception:  # noqa: BLE001
                pass
            yield
            seen.append(repr(sys.exception()))

    frames = generator()
    next(frames)
    try:
        raise KeyError("the caller's")
    except KeyError:
        frames.throw(ValueError("the generator's"))
        seen.append("caller: " + repr(sys.exception()))
    next(frames, None)
    return seen


def plain_function_in_the_generators_except(call, args):
    """A plain function, called inside the generator's `except`, shares the
    generator's slot; the caller handles the same exception."""
    seen = []

    def failing_read():
        try:
            call(*args)
        except Exception:  # noqa: BLE001
            pass
        seen.append("in the function: " + repr(sys.exception()))

    def generator():
        try:
            yield
        except ValueError:
            failing_read()
            yield
            seen.append("in the generator: " + repr(sys.exception()))

    frames = generator()
    next(frames)
    try:
        raise ValueError("shared")
    except ValueError as error:
        frames.throw(error)
    next(frames, None)
    return seen


def nested_generators_handling_one_exception(call, args):
    seen = []

    def inner():
        try:
            yield
        except ValueError:
            try:
                call(*args)
            except Exception:  # noqa: BLE001
                pass
            yield
            seen.append("inner: " + repr(sys.exception()))

    def outer():
        frames = inner()
        next(frames)
        try:
            yield
        except ValueError as error:
            frames.throw(error)
            yield
            seen.append("outer: " + repr(sys.exception()))
        next(frames, None)

    frames = outer()
    next(frames)
    try:
        raise ValueError("shared")
    except ValueError as error:
        frames.throw(error)
    next(frames, None)
    return seen


def nothing_handled(call, args):
    try:
        call(*args)
    except Exception:  # noqa: BLE001
        pass
    return [repr(sys.exception())]


def inside_a_plain_except(call, args):
    try:
        raise KeyError("own")
    except KeyError:
        try:
            call(*args)
        except Exception:  # noqa: BLE001
            pass
        return [repr(sys.exception())]


SCENARIOS = [
    thrown_in_from_the_callers_except,
    another_exception_thrown_in,
    plain_function_in_the_generators_except,
    nested_generators_handling_one_exception,
    nothing_handled,
    inside_a_plain_except,
]


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda scenario: scenario.__name__)
@pytest.mark.parametrize("case", CASES)
def test_handled_exceptions_around_a_failing_with_are_those_of_python(tmp_path, case, scenario):
    ours, python, make_args = CASES[case]
    args = make_args(tmp_path)
    assert scenario(ours, args) == scenario(python, args)
