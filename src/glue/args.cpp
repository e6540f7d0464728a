#include "glue/args.hpp"

#include "glue/interned.hpp"

namespace glue {

namespace {

[[noreturn]] void wrong_count(const Signature& sig, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name,
                 "exactly", static_cast<Py_ssize_t>(sig.count), "s", given);
    throw_pending();
}

// Index of the parameter a keyword names, or -1. Keys here are str (or a
// subclass): the same object as a name first, else the same text, never
// through a user __eq__.
Py_ssize_t param_index(const Signature& sig, const KeywordNames& names, PyObject* key) {
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (key == names.keys[i]) return static_cast<Py_ssize_t>(i);
    }
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (PyUnicode_Compare(key, names.keys[i]) == 0) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

}  // namespace

void make_keyword_names(const Signature& sig, KeywordNames& names) {
    if (names.made) return;
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (names.keys[i] == nullptr) names.keys[i] = intern_forever(sig.params[i]);
    }
    names.made = true;
}

BoundArgs bind(const Signature& sig, KeywordNames& names, PyObject* args, PyObject* kwargs) {
    BoundArgs bound;
    const Py_ssize_t count = static_cast<Py_ssize_t>(sig.count);
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const bool has_keywords = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;

    if (nargs > count) wrong_count(sig, nargs);
    if (!has_keywords && nargs < count) wrong_count(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) bound.values_[i] = OwnedRef::new_reference(PyTuple_GET_ITEM(args, i));
    if (!has_keywords) return bound;

    make_keyword_names(sig, names);
    // Parameters left over by the positional arguments are looked up by name,
    // in order; the first missing one reports its own position as the count.
    Py_ssize_t taken_by_keyword = 0;
    for (Py_ssize_t i = nargs; i < count; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, names.keys[static_cast<std::size_t>(i)]);
        if (value == nullptr) {
            if (PyErr_Occurred()) throw_pending();
            wrong_count(sig, i);
        }
        bound.values_[i] = OwnedRef::new_reference(value);
        ++taken_by_keyword;
    }

    if (PyDict_GET_SIZE(kwargs) == taken_by_keyword) return bound;
    // Every parameter is bound: report the first keyword that is left over.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
            throw_pending();
        }
        const Py_ssize_t index = param_index(sig, names, key);
        if (index >= nargs) continue;  // bound by this keyword
        if (index >= 0) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
        }
        throw_pending();
    }
    return bound;
}

}  // namespace glue
