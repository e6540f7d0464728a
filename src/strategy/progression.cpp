// bet_amount_per_step and can_I_reset for whatever the caller passes: the
// rules of rules.hpp asked with Python's equality and ordering, in the order
// that the rules test them, so a step or an outcome with its own __eq__ sees
// the same calls as from Python code.
#include "strategy/rules.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"

namespace vesmira {

using glue::compare;
using glue::new_int;
using glue::require;
using rules::stake_units;

OwnedRef bet_amount_per_step(PyObject* step) {
    if (PyLong_CheckExact(step)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(step, &overflow);
        if (overflow == 0 && value >= 1 && value <= 7) return new_int(stake_units(static_cast<int>(value)));
        return glue::none();
    }
    for (int candidate = 1; candidate <= 7; ++candidate) {
        if (compare(step, new_int(candidate), Py_EQ)) return new_int(stake_units(candidate));
    }
    return glue::none();
}

namespace {

// Number of entries equal to "W" among the newest three outcomes (all of
// them when there are fewer), as `results_wl[-3:].count("W")` counts them.
OwnedRef wins_among_newest_three(PyObject* results_wl) {
    OwnedRef start = new_int(-3);
    OwnedRef window_slice = require(PySlice_New(start, nullptr, nullptr));
    OwnedRef window = require(PyObject_GetItem(results_wl, window_slice));
    PyObject* win = globals().W;
    if (!PyList_CheckExact(window.get())) return glue::call_method(window, globals().count, win);
    long count = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(window.get()); ++i) {
        // Like list.count: the entry's own __eq__ answers, identity counts.
        OwnedRef entry = OwnedRef::new_reference(PyList_GET_ITEM(window.get(), i));
        count += glue::check(PyObject_RichCompareBool(entry, win, Py_EQ));
    }
    return new_int(count);
}

OwnedRef reset_rule(PyObject* step, PyObject* results_wl) {
    if (compare(step, new_int(1), Py_EQ)) return glue::boolean(false);
    if (compare(step, new_int(2), Py_EQ)) {
        OwnedRef newest = require(PyObject_GetItem(results_wl, new_int(-1)));
        if (compare(newest, globals().W, Py_EQ)) return glue::boolean(true);
    }
    // `3 <= step <= 7`, tested in that order.
    if (compare(new_int(3), step, Py_LE) && compare(step, new_int(7), Py_LE)) {
        OwnedRef wins = wins_among_newest_three(results_wl);
        return glue::boolean(compare(wins, new_int(2), Py_GE));
    }
    if (compare(step, new_int(7), Py_GT)) return glue::boolean(true);
    return glue::none();
}

}  // namespace

OwnedRef can_I_reset(const BoundArgs& args) { return reset_rule(args[0], args[1]); }

}  // namespace vesmira
