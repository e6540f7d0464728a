// Calling into Python from C++: every result is owned at once, every failure
// becomes a PythonError that names the line of our code where the call is
// written (the caller's line, recorded by a default argument), which the
// traceback entry then shows.
#pragma once

#include "glue/errors.hpp"

#include <initializer_list>

namespace glue {

// Anything that can stand as a call argument: borrowed for the call's length.
inline PyObject* as_object(PyObject* obj) noexcept { return obj; }
inline PyObject* as_object(const OwnedRef& obj) noexcept { return obj.get(); }

// The object a call is made on (the callable, or the receiver of a method
// call) with the line where the call is written. Made implicitly at the call
// site, so the default argument records that site. The object is borrowed
// for the call (an OwnedRef made in the same expression lives until the
// call returns).
struct Located {
    PyObject* object;
    SourceLocation where;
    Located(PyObject* obj, SourceLocation here = SourceLocation::current()) noexcept : object(obj), where(here) {}
    Located(const OwnedRef& obj, SourceLocation here = SourceLocation::current()) noexcept
        : object(obj.get()), where(here) {}
};

// callable(*args)
template <class... Args>
OwnedRef call(Located callable, const Args&... args) {
    PyObject* argv[sizeof...(Args) + 1] = {nullptr, as_object(args)...};
    return require(
        PyObject_Vectorcall(callable.object, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
        callable.where);
}

// callable(*positional, **{kwnames[i]: keyword values}) with the keyword
// values following the positional ones in `argv`.
inline OwnedRef call_with_keywords(Located callable, std::initializer_list<PyObject*> positional,
                                   std::initializer_list<PyObject*> keyword_values, PyObject* kwnames) {
    PyObject* argv[16];
    if (positional.size() + keyword_values.size() > 16) raise(PyExc_SystemError, "too many call arguments");
    std::size_t n = 0;
    for (PyObject* arg : positional) argv[n++] = arg;
    for (PyObject* arg : keyword_values) argv[n++] = arg;
    return require(PyObject_Vectorcall(callable.object, argv, positional.size(), kwnames), callable.where);
}

inline OwnedRef get_attr(PyObject* obj, const char* name, SourceLocation where = SourceLocation::current()) {
    return require(PyObject_GetAttrString(obj, name), where);
}

// The same with an interned name, made once at start-up.
inline OwnedRef get_attr(PyObject* obj, PyObject* name, SourceLocation where = SourceLocation::current()) {
    return require(PyObject_GetAttr(obj, name), where);
}

inline OwnedRef get_attr(const OwnedRef& obj, PyObject* name, SourceLocation where = SourceLocation::current()) {
    return get_attr(obj.get(), name, where);
}

inline OwnedRef get_attr(const OwnedRef& obj, const char* name, SourceLocation where = SourceLocation::current()) {
    return get_attr(obj.get(), name, where);
}

// obj.name(*args): the attribute first, then the call.
template <class Attribute, class... Args>
OwnedRef call_method(Located obj, const Attribute& name, const Args&... args) {
    OwnedRef method = get_attr(obj.object, name, obj.where);
    return call(Located(method, obj.where), args...);
}

inline bool is_true(PyObject* obj, SourceLocation where = SourceLocation::current()) {
    return check(PyObject_IsTrue(obj), where) != 0;
}

inline bool is_true(const OwnedRef& obj, SourceLocation where = SourceLocation::current()) {
    return is_true(obj.get(), where);
}

// Python's `a <op> b` taken by its truth, as an `if` would (no identity
// shortcut, unlike PyObject_RichCompareBool: `x == x` may be false).
template <class A, class B>
bool compare(const A& a, const B& b, int op, SourceLocation where = SourceLocation::current()) {
    OwnedRef result = require(PyObject_RichCompare(as_object(a), as_object(b), op), where);
    return is_true(result.get(), where);
}

inline OwnedRef new_int(long long value) { return require(PyLong_FromLongLong(value)); }
inline OwnedRef new_float(double value) { return require(PyFloat_FromDouble(value)); }
inline OwnedRef new_str(const char* text) { return require(PyUnicode_FromString(text)); }
inline OwnedRef none() { return OwnedRef::new_reference(Py_None); }
inline OwnedRef boolean(bool value) { return OwnedRef::new_reference(value ? Py_True : Py_False); }

// A new list of the given items (each taken as a new reference).
inline OwnedRef new_list(std::initializer_list<PyObject*> items, SourceLocation where = SourceLocation::current()) {
    OwnedRef list = require(PyList_New(static_cast<Py_ssize_t>(items.size())), where);
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
    return list;
}

// list.append(item)
inline void append(const OwnedRef& list, PyObject* item, SourceLocation where = SourceLocation::current()) {
    check(PyList_Append(list.get(), item), where);
}

inline void append(const OwnedRef& list, const OwnedRef& item, SourceLocation where = SourceLocation::current()) {
    append(list, item.get(), where);
}

}  // namespace glue
