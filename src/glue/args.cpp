#include "glue/args.hpp"

#include "glue/interned.hpp"

namespace glue {

namespace {

[[noreturn]] void wrong_count(const Signature& sig, Py_ssize_t given) {
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name, "exactly",
                 static_cast<Py_ssize_t>(sig.count), "s", given);
}

// Index of the parameter a keyword names, or -1. Keywords of a call are str
// (the interpreter refuses any other key before the call): the same object
// as a name first, else the same text, never through a user __eq__.
Py_ssize_t param_index(const Signature& sig, const Name* names, PyObject* key) {
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (key == names[i].get()) return static_cast<Py_ssize_t>(i);
    }
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (PyUnicode_Compare(key, names[i].get()) == 0) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

// Position in `kwnames` of the keyword naming `name`, or -1.
Py_ssize_t keyword_position(PyObject* kwnames, Py_ssize_t keyword_count, PyObject* name) {
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        if (PyTuple_GET_ITEM(kwnames, k) == name) return k;
    }
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        if (PyUnicode_Compare(PyTuple_GET_ITEM(kwnames, k), name) == 0) return k;
    }
    return -1;
}

}  // namespace

void bind(const Signature& sig, const Name* names, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** bound) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(sig.count);
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);

    if (nargs > count) wrong_count(sig, nargs);
    if (keyword_count == 0 && nargs < count) wrong_count(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
    if (keyword_count == 0) return;

    // Parameters left over by the positional arguments are looked up by name,
    // in order; the first missing one reports its own position as the count.
    Py_ssize_t taken_by_keyword = 0;
    for (Py_ssize_t i = nargs; i < count; ++i) {
        const Py_ssize_t k = keyword_position(kwnames, keyword_count, names[i].get());
        if (k < 0) wrong_count(sig, i);
        bound[i] = args[nargs + k];
        ++taken_by_keyword;
    }

    if (keyword_count == taken_by_keyword) return;
    // Every parameter is bound: report the first keyword that is left over.
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const Py_ssize_t index = param_index(sig, names, key);
        if (index >= nargs) continue;  // bound by this keyword
        if (index >= 0)
            raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
        raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
    }
}

}  // namespace glue
