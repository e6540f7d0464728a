// Calling into Python from C++: every result is owned at once, every failure
// becomes a PythonError at the call site.
#pragma once

#include "glue/errors.hpp"

#include <initializer_list>

namespace glue {

// Anything that can stand as a call argument: borrowed for the call's length.
inline PyObject* as_object(PyObject* obj) noexcept { return obj; }
inline PyObject* as_object(const OwnedRef& obj) noexcept { return obj.get(); }
inline PyObject* as_object(const BorrowedRef& obj) noexcept { return obj.get(); }

// callable(*args)
template <class... Args>
OwnedRef call(PyObject* callable, const Args&... args) {
    PyObject* argv[sizeof...(Args) + 1] = {nullptr, as_object(args)...};
    return require(PyObject_Vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*positional, **{kwnames[i]: keyword values}) with the keyword
// values following the positional ones in `argv`.
inline OwnedRef call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                                   std::initializer_list<PyObject*> keyword_values, PyObject* kwnames) {
    PyObject* argv[16];
    if (positional.size() + keyword_values.size() > 16) raise(PyExc_SystemError, "too many call arguments");
    std::size_t n = 0;
    for (PyObject* arg : positional) argv[n++] = arg;
    for (PyObject* arg : keyword_values) argv[n++] = arg;
    return require(PyObject_Vectorcall(callable, argv, positional.size(), kwnames));
}

inline OwnedRef get_attr(PyObject* obj, const char* name,
                         glue::SourceLocation where = glue::SourceLocation::current()) {
    return require(PyObject_GetAttrString(obj, name), where);
}

// The same with an interned name, made once at start-up.
inline OwnedRef get_attr(PyObject* obj, PyObject* name,
                         glue::SourceLocation where = glue::SourceLocation::current()) {
    return require(PyObject_GetAttr(obj, name), where);
}

// obj.name(*args): the attribute first, then the call.
template <class... Args>
OwnedRef call_method(PyObject* obj, const char* name, const Args&... args) {
    OwnedRef method = get_attr(obj, name);
    return call(method, args...);
}

template <class... Args>
OwnedRef call_method(PyObject* obj, PyObject* name, const Args&... args) {
    OwnedRef method = get_attr(obj, name);
    return call(method, args...);
}

inline bool is_true(PyObject* obj, glue::SourceLocation where = glue::SourceLocation::current()) {
    return check(PyObject_IsTrue(obj), where) != 0;
}

// Python's `a <op> b` taken by its truth, as an `if` would (no identity
// shortcut, unlike PyObject_RichCompareBool: `x == x` may be false).
inline bool compare(PyObject* a, PyObject* b, int op,
                    glue::SourceLocation where = glue::SourceLocation::current()) {
    OwnedRef result = require(PyObject_RichCompare(a, b, op), where);
    return is_true(result, where);
}

inline OwnedRef new_int(long long value) { return require(PyLong_FromLongLong(value)); }
inline OwnedRef new_float(double value) { return require(PyFloat_FromDouble(value)); }
inline OwnedRef new_str(const char* text) { return require(PyUnicode_FromString(text)); }
inline OwnedRef none() { return OwnedRef::new_reference(Py_None); }
inline OwnedRef boolean(bool value) { return OwnedRef::new_reference(value ? Py_True : Py_False); }

}  // namespace glue
