/*
 * Turns a failed C API call into a thrown PythonError that carries the caller's source location,
 * which a traceback entry can show.
 */
#include "glue/errors.hpp"

namespace glue {

void throw_pending(std::source_location where) {
    // A PythonError must travel with a Python error set.
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "C API call failed without setting an error");
    }
    throw PythonError{where};
}

void raise(PyObject* type, const char* message, std::source_location where) {
    PyErr_SetString(type, message);
    throw PythonError{where};
}

void add_traceback_entry(const char* name, const std::source_location& where) {
    _PyTraceback_Add(name, where.file_name(), static_cast<int>(where.line()));
}

}  // namespace glue
