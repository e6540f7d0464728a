"""The coverage-guided fuzzer's inputs (scripts/fuzz_run.py, `make fuzz`):
every exported function is a target, any bytes read as a call, and every
seed reads back as the call of the tests' tables it was written from."""

import base64
import importlib.util
import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import Add_strategy_Vesmira
import Vesmira
from testkit.helpers import ROOT

# The fuzzing harness's own reading of inputs: a tool of the repository.
pytestmark = pytest.mark.once

spec = importlib.util.spec_from_file_location("fuzz_run", os.path.join(ROOT, "scripts", "fuzz_run.py"))
fuzz_run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fuzz_run)


def exported(module):
    return {
        name for name, value in vars(module).items() if type(value) is type(len) and value.__module__ == module.__name__
    }


def test_every_exported_function_is_fuzzed():
    assert set(fuzz_run.TARGETS) == exported(Vesmira) | exported(Add_strategy_Vesmira)


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=200))
def test_any_bytes_read_as_a_call(data):
    call = fuzz_run.read_call(data)
    assert call.target in fuzz_run.TARGETS
    assert len(call.args) <= fuzz_run.MAX_ARGS


def shape(value):
    """A value's type and contents by repr (an odd object's names its
    address, NaN's equals itself), so that two reads of one value compare
    equal."""
    if type(value) in (list, tuple):
        return type(value), [shape(item) for item in value]
    if type(value) is dict:
        return dict, [(shape(k), shape(v)) for k, v in value.items()]
    return type(value), repr(value)


def test_every_seed_reads_back_as_its_call():
    for target, fields in fuzz_run.seed_calls():
        try:
            data = fuzz_run.write_call(target, **fields)
        except fuzz_run.Unencodable:
            continue
        call = fuzz_run.read_call(data)
        assert call.target == target
        assert shape(call.args) == shape(list(fields.get("args", []))), (target, fields)
        assert shape(call.kwargs) == shape(dict(fields.get("kwargs", {})))
        for field in fuzz_run.SCRIPT_FIELDS:
            assert shape(call.script[field]) == shape(fields.get(field, [])), (target, field)
        assert call.file == fields.get("file", b"")


# Inputs the fuzzer found, each replayed against the harness's checks. The
# first: Vesmira_Optimal_Base_Unit answering the fake table's default 0.5
# chip (the goal below every other chip) was taken for a wrong answer,
# because the harness compared it with a 0.5 of its own list, another
# object.
FINDINGS = {
    "the default chips' 0.5 wins": (
        "AAoACgAKAAoACgAKAAoACgEDBwoAAAAGCAZDYXNpbm8IBVRhYmxlCANFVVIFAAAAAAAAAEgFAAAAAAAA4D8FAAAAAAAANEAA"
    ),
}


@pytest.mark.parametrize("data", FINDINGS.values(), ids=FINDINGS)
def test_a_finding_of_the_fuzzer_passes_its_checks(tmp_path, monkeypatch, data):
    # The harness installs its fakes in Vesmira's namespace for good: keep
    # what is there, to be put back after the test.
    for name in ("time", "pyautogui", "datetime", "Live_Graph", "os", "tk", "messagebox", "Rotamat", "Percentages"):
        monkeypatch.setattr(Vesmira, name, getattr(Vesmira, name, None), raising=False)
    monkeypatch.delenv("VESMIRA_SUPPORT_EMAIL", raising=False)
    host = fuzz_run.Host(Vesmira, str(tmp_path))
    fuzz_run.check(fuzz_run.read_call(base64.b64decode(data)), host, (Vesmira, Add_strategy_Vesmira))
