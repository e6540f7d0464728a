// bet_amount_per_step and can_I_reset for whatever the caller passes: the
// rules of rules.hpp asked with Python's equality and ordering, in the order
// that the rules test them, so a step or an outcome with its own __eq__ sees
// the same calls as from Python code. An exact int or float step, with the
// outcomes in an exact list or tuple of exact str or in an exact str, runs
// no user code at all and is answered in plain C++ by the same rules.
#include "strategy/rules.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "glue/iteration.hpp"

#include <optional>

namespace vesmira {

using glue::compare;
using glue::new_int;
using glue::require;
using rules::stake_units;

namespace {

// The value of an exact int, clamped to a range that keeps every rule's
// answer (a step beyond a machine word is as far beyond 7 as 8 is).
std::optional<long> exact_int(PyObject* value) noexcept {
    if (!PyLong_CheckExact(value)) return std::nullopt;
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(value, &overflow);
    if (overflow != 0) return overflow > 0 ? 8 : 0;
    return number;
}

// The step as the rules place it, for an exact int or an exact float: a
// float compares with the rules' small ints exactly, as Python compares
// them, and runs no user code. A float between the rules' steps (1.5, 2.5)
// or NaN is placed at 0, which no rule names.
std::optional<long> rule_step(PyObject* step) noexcept {
    if (!PyFloat_CheckExact(step)) return exact_int(step);
    const double value = PyFloat_AS_DOUBLE(step);
    if (value == 1.0) return 1;
    if (value == 2.0) return 2;
    if (value >= 3.0 && value <= 7.0) return 3;  // one rule for steps 3 to 7
    if (value > 7.0) return 8;
    return 0;
}

}  // namespace

GLUE_FUNCTION(bet_amount_per_step, step) {
    const glue::Ref step_argument = args.step;
    PyObject* step = step_argument.get();
    if (const std::optional<long> number = exact_int(step)) {
        if (*number >= 1 && *number <= 7) return new_int(stake_units(static_cast<int>(*number)));
        return glue::none();
    }
    if (PyFloat_CheckExact(step)) {
        // Equal to one of the ints 1 to 7 exactly when it is that whole number.
        const double value = PyFloat_AS_DOUBLE(step);
        for (int candidate = 1; candidate <= 7; ++candidate) {
            if (value == candidate) return new_int(stake_units(candidate));
        }
        return glue::none();
    }
    // Any other step answers through its own equality.
    for (int candidate = 1; candidate <= 7; ++candidate) {
        if (compare(step_argument, new_int(candidate), Py_EQ)) return new_int(stake_units(candidate));
    }
    return glue::none();
}

namespace {

// The newest `wanted` outcomes (all of them when there are fewer) of an
// exact list or tuple of exact str, or of an exact str (whose items are its
// one-letter strs), read as the rules read them, and how many outcomes
// there are; nothing when the sequence is of another type or one of those
// entries is not an exact str, so Python's own operations must answer.
// Reading them runs no user code.
struct PlainOutcomes {
    rules::OutcomeWindow window;
    Py_ssize_t count;
};

std::optional<PlainOutcomes> plain_outcomes(PyObject* results_wl, Py_ssize_t wanted) noexcept {
    PlainOutcomes outcomes{};
    if (PyUnicode_CheckExact(results_wl)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(results_wl);
        for (Py_ssize_t i = size > wanted ? size - wanted : 0; i < size; ++i) {
            outcomes.window.append(PyUnicode_READ_CHAR(results_wl, i) == 'W');
        }
        outcomes.count = size;
        return outcomes;
    }
    const auto [items, size, exact] = glue::exact_sequence_items(results_wl);
    if (!exact) return std::nullopt;
    for (Py_ssize_t i = size > wanted ? size - wanted : 0; i < size; ++i) {
        PyObject* entry = items[i];
        if (!PyUnicode_CheckExact(entry)) return std::nullopt;
        outcomes.window.append(PyUnicode_GET_LENGTH(entry) == 1 && PyUnicode_READ_CHAR(entry, 0) == 'W');
    }
    outcomes.count = size;
    return outcomes;
}

// `outcome == "W"` taken by its truth; an exact str answers without the
// interpreter (its equality runs no user code).
bool is_win(glue::Ref outcome) {
    if (PyUnicode_CheckExact(outcome.get())) {
        return PyUnicode_GET_LENGTH(outcome.get()) == 1 && PyUnicode_READ_CHAR(outcome.get(), 0) == 'W';
    }
    return compare(outcome, globals().W, Py_EQ);
}

// `results_wl[-1] == "W"`
bool newest_is_win(glue::Ref results_wl) {
    OwnedRef newest = require(PyObject_GetItem(results_wl.get(), new_int(-1).get()));
    return is_win(newest);
}

// `for outcome in results_wl[-3:]: if outcome == "W": wins += 1`, whatever
// sequence the slice is.
long wins_among_newest_three(glue::Ref results_wl) {
    OwnedRef window_slice = require(PySlice_New(new_int(-3).get(), nullptr, nullptr));
    OwnedRef window = require(PyObject_GetItem(results_wl.get(), window_slice.get()));
    OwnedRef outcomes = require(PyObject_GetIter(window.get()));
    long wins = 0;
    while (OwnedRef outcome = glue::next_item(outcomes)) {
        if (is_win(outcome)) ++wins;
    }
    return wins;
}

// The rule with Python's operations on the step, in the rule's order. The
// outcomes are read when the rule reads them (the step's own comparisons may
// change them), in plain C++ when they are plain str in a list or tuple.
OwnedRef python_reset_rule(glue::Ref step, glue::Ref results_wl) {
    if (compare(step, new_int(1), Py_EQ)) return glue::boolean(false);
    if (compare(step, new_int(2), Py_EQ)) {
        const std::optional<PlainOutcomes> newest = plain_outcomes(results_wl.get(), 1);
        const bool won = newest && newest->count > 0 ? newest->window.newest_won() : newest_is_win(results_wl);
        if (won) return glue::boolean(true);
    }
    // `3 <= step <= 7`, tested in that order.
    if (compare(new_int(3), step, Py_LE) && compare(step, new_int(7), Py_LE)) {
        if (const std::optional<PlainOutcomes> newest_three = plain_outcomes(results_wl.get(), 3)) {
            return glue::boolean(newest_three->window.wins() >= 2);
        }
        return glue::boolean(wins_among_newest_three(results_wl) >= 2);
    }
    if (compare(step, new_int(7), Py_GT)) return glue::boolean(true);
    return glue::none();
}

}  // namespace

GLUE_FUNCTION(can_I_reset, step, results_wl) {
    const glue::Ref step = args.step;
    const glue::Ref results_wl = args.results_wl;
    const std::optional<long> number = rule_step(step.get());
    if (!number) return python_reset_rule(step, results_wl);
    // An exact int or float step is compared without the interpreter (its
    // comparisons run no user code); the outcomes are read as the rule reads
    // them, in plain C++ when they are plain str in a list or tuple.
    if (*number == 1) return glue::boolean(false);
    if (*number > 7) return glue::boolean(true);
    if (*number < 1) return glue::none();
    if (*number == 2) {
        const std::optional<PlainOutcomes> newest = plain_outcomes(results_wl.get(), 1);
        if (newest && newest->count > 0) {
            return rules::resets(2, newest->window) ? glue::boolean(true) : glue::none();
        }
        return newest_is_win(results_wl) ? glue::boolean(true) : glue::none();
    }
    const std::optional<PlainOutcomes> newest_three = plain_outcomes(results_wl.get(), 3);
    if (newest_three) return glue::boolean(rules::resets(static_cast<int>(*number), newest_three->window));
    return glue::boolean(wins_among_newest_three(results_wl) >= 2);
}

}  // namespace vesmira
