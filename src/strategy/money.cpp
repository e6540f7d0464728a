// The slow paths of Money: the interpreter's own operators, and the way back
// to the native kinds when Python's answer is an exact int or float.
#include "strategy/money.hpp"

#include "glue/calls.hpp"
#include "glue/iteration.hpp"
#include "strategy/rules.hpp"

namespace vesmira {

using glue::OwnedRef;

namespace {

// Set at start-up by the module that keeps its amounts in Money; both live as
// long as the process.
PyObject* round_builtins = nullptr;
PyObject* round_name = nullptr;

}  // namespace

void find_round_in(PyObject* builtins, PyObject* name) noexcept {
    round_builtins = builtins;
    round_name = name;
}

Money Money::from_python(glue::Ref amount) {
    PyObject* value = amount.get();
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            if (number == -1 && PyErr_Occurred()) glue::throw_pending();
            return from_int(number);
        }
    } else if (PyFloat_CheckExact(value)) {
        return from_float(PyFloat_AS_DOUBLE(value));
    }
    // Everything else (bool, int and float subclasses, Decimal, Fraction,
    // NumPy scalars, ints beyond 64 bits) keeps Python's own operators.
    return Money(amount.owned());
}

OwnedRef Money::to_python() const {
    switch (kind_) {
        case Kind::Int: return glue::new_int(int_);
        case Kind::Float: return glue::new_float(float_);
        case Kind::Object: break;
    }
    return object_;
}

Money Money::python_binary(const Money& a, const Money& b, binaryfunc op) {
    OwnedRef left = a.to_python();
    OwnedRef right = b.to_python();
    return from_python(glue::require(op(left.get(), right.get())));
}

bool Money::python_compare(const Money& a, const Money& b, int op) {
    OwnedRef left = a.to_python();
    OwnedRef right = b.to_python();
    return glue::compare(left, right, op);
}

Money Money::python_round2(const Money& amount) {
    // The module's built-in round itself (a global named round is not used),
    // looked up at each use as Python code would.
    if (round_builtins == nullptr) glue::raise(PyExc_RuntimeError, "the module's start-up did not complete");
    OwnedRef round = glue::dict_get(glue::Ref::borrow(round_builtins), glue::Ref::borrow(round_name));
    if (!round) glue::raise(PyExc_RuntimeError, "the built-in round is missing");
    OwnedRef value = amount.to_python();
    return from_python(glue::call(round, value, glue::new_int(2)));
}

void require_a_stake(const Money& base_unit) {
    if (!equals_zero(stake(rules::kLargestStakeUnits, base_unit))) return;
    OwnedRef shown = base_unit.to_python();
    glue::raise_format(PyExc_ValueError,
                       "base_unit %R rounds every stake to 0, so no bet could be placed and a run could never end",
                       shown.get());
}

}  // namespace vesmira
