#include "glue/errors.hpp"

namespace glue {

void throw_pending(glue::SourceLocation where) {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "C API call failed without setting an error");
    }
    throw PythonError{where};
}

void raise(PyObject* type, const char* message, glue::SourceLocation where) {
    PyErr_SetString(type, message);
    throw PythonError{where};
}

void add_traceback_entry(const char* name, const glue::SourceLocation& where) {
    _PyTraceback_Add(name, where.file_name(), where.line());
}

}  // namespace glue
