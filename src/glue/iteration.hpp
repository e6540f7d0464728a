// Iteration as Python code writes it: `next(it)` that ends quietly, and
// `first, second = value` with the interpreter's own messages.
#pragma once

#include "glue/errors.hpp"

#include <utility>

namespace glue {

// The iterator's next item, or an empty handle when it is exhausted.
OwnedRef next_item(PyObject* iterator, glue::SourceLocation where = glue::SourceLocation::current());

// `first, second = value`.
std::pair<OwnedRef, OwnedRef> unpack_pair(PyObject* value,
                                          glue::SourceLocation where = glue::SourceLocation::current());

}  // namespace glue
