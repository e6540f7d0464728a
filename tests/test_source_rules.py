"""Source rules of the C++ code: the reference counting, error raising and
iteration calls of the C API that are easy to get wrong appear only in the
glue (src/glue), which wraps them once; every other file uses the wrappers."""

import pathlib
import re

import pytest

pytestmark = pytest.mark.once

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
GLUE = SRC / "glue"

# Each call, and the wrapper that the code outside the glue uses instead.
GLUE_ONLY = {
    "OwnedRef::new_reference": "the .owned() of a glue::Ref or a glue::Name",
    "Py_DECREF": "an OwnedRef",
    "Py_XDECREF": "an OwnedRef",
    "PyErr_Format": "glue::raise_format",
    "PyIter_Next": "glue::next_item",
    "PyErr_CheckSignals": "glue::check_signals",
}
CALL = re.compile(r"\b(" + "|".join(GLUE_ONLY) + r")\s*\(")


def code_without_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda comment: "\n" * comment.group().count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def sources_outside_glue():
    return sorted(path for path in SRC.rglob("*") if path.suffix in {".cpp", ".hpp"} and GLUE not in path.parents)


# The C API calls that lend a reference to an item of a dict, list or tuple:
# code run while it is in use can free the item, so the glue makes it owned
# at once (glue::dict_get) or reads the items where no code runs in between
# (glue::exact_sequence_items).
BORROWING = [
    "PyDict_GetItem",
    "PyDict_GetItemWithError",
    "PyDict_GetItemString",
    "PyDict_Next",
    "PyDict_SetDefault",
    "PyList_GetItem",
    "PyList_GET_ITEM",
    "PyTuple_GetItem",
    "PyTuple_GET_ITEM",
    "PySequence_Fast_GET_ITEM",
    "PySequence_Fast_ITEMS",
]
BORROWING_CALL = re.compile(r"\b(" + "|".join(BORROWING) + r")\s*\(")

# The interpreter's private names (a leading underscore) change or vanish
# between releases without notice: the modules use its public C API only.
PRIVATE_NAME = re.compile(r"\b_Py\w*")

# Each rule: what it finds, how a finding reads, and a file of the glue
# where it must find something (so that a broken pattern cannot pass).
RULES = {
    "calls only the glue makes": (CALL, lambda name: f"{name}, use {GLUE_ONLY[name]}", GLUE / "refs.hpp"),
    "calls that lend an item": (BORROWING_CALL, lambda name: f"{name} lends its item", GLUE / "iteration.cpp"),
}


def findings(path, pattern, say=str):
    """Every match of `pattern` in the code of `path` (comments left out),
    one line each."""
    return [
        f"{path.relative_to(SRC)} line {number}: {say(name)}"
        for number, line in enumerate(code_without_comments(path.read_text()).splitlines(), 1)
        for name in pattern.findall(line)
    ]


@pytest.mark.parametrize("rule", RULES)
def test_the_rules_see_the_sources(rule):
    pattern, say, sample = RULES[rule]
    assert any(path.name == "live_run.cpp" for path in sources_outside_glue())
    assert findings(sample, pattern, say)


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("path", sources_outside_glue(), ids=lambda path: str(path.relative_to(SRC)))
def test_c_api_calls_that_only_the_glue_makes(path, rule):
    pattern, say, _ = RULES[rule]
    found = findings(path, pattern, say)
    assert not found, "\n".join(found)


def test_no_private_c_api():
    sources = sorted(path for path in SRC.rglob("*") if path.suffix in {".cpp", ".hpp"})
    assert GLUE / "errors.cpp" in sources
    found = [line for path in sources for line in findings(path, PRIVATE_NAME)]
    assert not found, "\n".join(found)
