// Iteration as Python code writes it: `next(it)` that ends quietly, and
// `first, second = value` with the interpreter's own messages; and the reads
// of a container's items, which the C API lends rather than gives.
#pragma once

#include "glue/errors.hpp"

#include <utility>

namespace glue {

// The iterator's next item, or an empty handle when it is exhausted.
OwnedRef next_item(Ref iterator, glue::SourceLocation where = glue::SourceLocation::current());

// The items of an exact list or tuple, borrowed from it, to be read while no
// Python code runs (code run in between could change the sequence and free
// them); `exact` is false, and there are none, for any other object.
struct SequenceItems {
    PyObject* const* items = nullptr;
    Py_ssize_t size = 0;
    bool exact = false;
};
SequenceItems exact_sequence_items(PyObject* sequence) noexcept;

// `dict.get(key)` on a dict: a new reference, or an empty handle when the key
// is missing; an error of the key's hash or equality is raised.
OwnedRef dict_get(Ref dict, Ref key, glue::SourceLocation where = glue::SourceLocation::current());

// `first, second = value`.
std::pair<OwnedRef, OwnedRef> unpack_pair(Ref value, glue::SourceLocation where = glue::SourceLocation::current());

}  // namespace glue
