/*
 * Reads items through C API calls whose null result means either "nothing there" or "failed"; the
 * pending error tells which, so callers must arrive with none pending. unpack_pair draws its items
 * through next_item, while exact_sequence_items only lends pointers.
 */
#include "glue/iteration.hpp"

namespace glue {

OwnedRef next_item(Ref iterator, glue::SourceLocation where) {
    PyObject* item = PyIter_Next(iterator.get());
    if (item == nullptr && PyErr_Occurred()) throw_pending(where);
    return OwnedRef::steal(item);
}

SequenceItems exact_sequence_items(PyObject* sequence) noexcept {
    // A subclass fails the exact check, since it may define its own iteration that a direct read
    // would bypass.
    if (PyList_CheckExact(sequence)) return {PySequence_Fast_ITEMS(sequence), PyList_GET_SIZE(sequence), true};
    if (PyTuple_CheckExact(sequence)) return {PySequence_Fast_ITEMS(sequence), PyTuple_GET_SIZE(sequence), true};
    return {};
}

OwnedRef dict_get(Ref dict, Ref key, glue::SourceLocation where) {
    PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());  // borrowed: owned at once
    if (found == nullptr && PyErr_Occurred()) throw_pending(where);
    // A null `found` passes through as an empty handle.
    return OwnedRef::new_reference(found);
}

std::pair<OwnedRef, OwnedRef> unpack_pair(Ref unpacked, glue::SourceLocation where) {
    PyObject* value = unpacked.get();
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(value));
    if (!iterator) {
        // A TypeError raised inside the value's own `__iter__` must pass through unchanged, so the
        // type is checked too.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr && !PySequence_Check(value)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, Format("cannot unpack non-iterable %.200s object", where),
                         Py_TYPE(value)->tp_name);
        }
        throw_pending(where);
    }
    OwnedRef first = next_item(iterator, where);
    OwnedRef second = first ? next_item(iterator, where) : OwnedRef();
    if (!second)
        raise(PyExc_ValueError,
              first ? "not enough values to unpack (expected 2, got 1)"
                    : "not enough values to unpack (expected 2, got 0)",
              where);
    // A third item is enough to refuse, so an endless iterator also stops here.
    if (next_item(iterator, where)) raise(PyExc_ValueError, "too many values to unpack (expected 2)", where);
    return {std::move(first), std::move(second)};
}

}  // namespace glue
