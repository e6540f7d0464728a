#include "glue/errors.hpp"

#include <frameobject.h>

// libstdc++ gives the unwind that ends a thread (pthread_exit) its own type,
// which a catch-all handler also catches; other runtimes do not end threads
// by unwinding through our code.
#if defined(__GLIBCXX__) && defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define GLUE_HAS_FORCED_UNWIND 1
#endif
#endif

#if defined(GLUE_HAS_FORCED_UNWIND)
// The runtime gives a handler of that unwind no exception object: the
// handler's reference is bound to null (and never used).
#define GLUE_BINDS_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define GLUE_BINDS_FORCED_UNWIND
#endif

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

// The entry is a new frame of an empty code object named `name` whose first
// line is the C++ line: a frame that has not run reports its first line. The
// pending error is kept aside while the frame is made (decoding the file name
// may run Python code); if making it fails, that failure is raised with the
// original error as its context.
void add_traceback_entry(const char* name, const glue::SourceLocation& where) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
    OwnedRef pending = OwnedRef::steal(PyErr_GetRaisedException());
    OwnedRef globals = OwnedRef::steal(PyDict_New());
    OwnedRef code;
    if (globals) {
        code = OwnedRef::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(where.file_name(), name, where.line())));
    }
    OwnedRef frame;
    if (code) {
        frame = OwnedRef::steal(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    }
    if (!frame) {
        OwnedRef failure = OwnedRef::steal(PyErr_GetRaisedException());
        PyException_SetContext(failure.get(), pending.release());
        PyErr_SetRaisedException(failure.release());
        return;
    }
    PyErr_SetRaisedException(pending.release());
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

GLUE_BINDS_FORCED_UNWIND glue::SourceLocation pending_error_from_current_exception() {
    try {
        throw;
#if defined(GLUE_HAS_FORCED_UNWIND)
    } catch (abi::__forced_unwind&) {
        // The thread has no thread state any more: touch nothing, let it end.
        throw;
#endif
    } catch (const PythonError& error) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
        return error.where;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
    return glue::SourceLocation::current();
}

void set_error_from_current_exception(const char* name) {
    add_traceback_entry(name, pending_error_from_current_exception());
}

}  // namespace glue
