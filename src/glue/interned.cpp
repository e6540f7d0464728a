#include "glue/interned.hpp"

namespace glue {

PyObject* intern_forever(const char* text, glue::SourceLocation where) {
    return require(PyUnicode_InternFromString(text), where).release();
}

}  // namespace glue
