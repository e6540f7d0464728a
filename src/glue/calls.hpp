// Calling into Python from C++: every result is owned at once, every failure
// becomes a PythonError that names the line of our code where the call is
// written (the caller's line, recorded by a default argument), which the
// traceback entry then shows.
#pragma once

#include "glue/errors.hpp"
#include "glue/interned.hpp"

#include <initializer_list>

namespace glue {

// The object a call is made on (the callable, or the receiver of a method
// call) with the line where the call is written. Made implicitly at the call
// site, so the default argument records that site. The object is borrowed
// for the call (an OwnedRef made in the same expression lives until the
// call returns).
struct Located {
    PyObject* object;
    SourceLocation where;
    Located(Ref obj, SourceLocation here = SourceLocation::current()) noexcept : object(obj.get()), where(here) {}
    Located(const OwnedRef& obj, SourceLocation here = SourceLocation::current()) noexcept
        : object(obj.get()), where(here) {}
    Located(const Name& obj, SourceLocation here = SourceLocation::current()) noexcept
        : object(obj.get()), where(here) {}
};

// A call argument, lent for the call: an OwnedRef, a Ref or a Name, never
// a raw PyObject*.
inline PyObject* lent(Ref argument) noexcept { return argument.get(); }

// callable(*args)
template <class... Args>
OwnedRef call(Located callable, const Args&... args) {
    PyObject* argv[sizeof...(Args) + 1] = {nullptr, lent(args)...};
    return require(
        PyObject_Vectorcall(callable.object, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
        callable.where);
}

// callable(*positional, **{kwnames[i]: keyword values}) with the keyword
// values following the positional ones in `argv`.
inline OwnedRef call_with_keywords(Located callable, std::initializer_list<Ref> positional,
                                   std::initializer_list<Ref> keyword_values, Ref kwnames) {
    PyObject* argv[16];
    if (positional.size() + keyword_values.size() > 16) raise(PyExc_SystemError, "too many call arguments");
    std::size_t n = 0;
    for (Ref arg : positional) argv[n++] = arg.get();
    for (Ref arg : keyword_values) argv[n++] = arg.get();
    return require(PyObject_Vectorcall(callable.object, argv, positional.size(), kwnames.get()), callable.where);
}

inline OwnedRef get_attr(Ref obj, Ref name, SourceLocation where = SourceLocation::current()) {
    return require(PyObject_GetAttr(obj.get(), name.get()), where);
}

// obj.name(*args): the attribute first, then the call.
template <class... Args>
OwnedRef call_method(Located obj, Ref name, const Args&... args) {
    OwnedRef method = get_attr(Ref::borrow(obj.object), name, obj.where);
    return call(Located(method, obj.where), args...);
}

// Runs the handlers of the signals that arrived since the interpreter last
// looked, as it does between two lines of Python code: Ctrl-C raises
// KeyboardInterrupt here (on the main thread; elsewhere it waits for the
// main thread, as in Python). A loop of ours that calls only compiled code (a
// built-in wheel, a host compiled with Cython or Nuitka) gives the
// interpreter no other chance, so it asks after each call that may wait.
inline void check_signals(SourceLocation where = SourceLocation::current()) { check(PyErr_CheckSignals(), where); }

inline bool is_true(Ref obj, SourceLocation where = SourceLocation::current()) {
    return check(PyObject_IsTrue(obj.get()), where) != 0;
}

// Python's `a <op> b` taken by its truth, as an `if` would (no identity
// shortcut, unlike PyObject_RichCompareBool: `x == x` may be false).
inline bool compare(Ref a, Ref b, int op, SourceLocation where = SourceLocation::current()) {
    OwnedRef result = require(PyObject_RichCompare(a.get(), b.get(), op), where);
    return is_true(result, where);
}

inline OwnedRef new_int(long long value) { return require(PyLong_FromLongLong(value)); }
inline OwnedRef new_float(double value) { return require(PyFloat_FromDouble(value)); }
inline OwnedRef new_str(const char* text) { return require(PyUnicode_FromString(text)); }
inline OwnedRef none() { return OwnedRef::new_reference(Py_None); }
inline OwnedRef boolean(bool value) { return OwnedRef::new_reference(value ? Py_True : Py_False); }

// A new list of the given items (each taken as a new reference).
inline OwnedRef new_list(std::initializer_list<Ref> items, SourceLocation where = SourceLocation::current()) {
    OwnedRef list = require(PyList_New(static_cast<Py_ssize_t>(items.size())), where);
    Py_ssize_t i = 0;
    for (Ref item : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item.get()));
    return list;
}

// list.append(item)
inline void append(const OwnedRef& list, Ref item, SourceLocation where = SourceLocation::current()) {
    check(PyList_Append(list.get(), item.get()), where);
}

}  // namespace glue
