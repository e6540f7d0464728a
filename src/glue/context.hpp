// Python's `with manager as value: body(value)`.
#pragma once

#include "glue/calls.hpp"
#include "glue/interned.hpp"

namespace glue {

namespace context_detail {

// The body failed with the pending Python error: __exit__ is called with it,
// as Python's `with` does. Returns when __exit__ suppressed it; otherwise
// throws with the error pending again (or __exit__'s own error, with the
// body's as its context).
inline void exit_after_error(PyObject* exit, PyObject* manager, glue::SourceLocation where) {
    OwnedRef exc = OwnedRef::steal(PyErr_GetRaisedException());
    OwnedRef type = OwnedRef::new_reference(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(exc));
    PyObject* suppress = PyObject_CallFunctionObjArgs(exit, manager, type.get(), exc.get(),
                                                      traceback ? traceback.get() : Py_None, nullptr);
    if (suppress == nullptr) {
        OwnedRef exit_error = OwnedRef::steal(PyErr_GetRaisedException());
        PyException_SetContext(exit_error, exc.release());
        PyErr_SetRaisedException(exit_error.release());
        throw_pending(where);
    }
    OwnedRef suppressed = OwnedRef::steal(suppress);
    if (is_true(suppressed)) return;
    PyErr_SetRaisedException(exc.release());
    throw_pending(where);
}

}  // namespace context_detail

template <class Body>
OwnedRef with_context(PyObject* manager, Body&& body) {
    OwnedRef exit = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(manager)), glue_names().exit);
    OwnedRef enter = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(manager)), glue_names().enter);
    OwnedRef value = call(enter, manager);
    OwnedRef result;
    try {
        result = body(value.get());
    } catch (...) {
        // Any failure of the body, a C++ one included, becomes the Python
        // error that the function boundary would make of it, and __exit__
        // sees it. The unwind that ends a thread passes untouched.
        context_detail::exit_after_error(exit, manager, pending_error_from_current_exception());
        return none();  // suppressed by __exit__
    }
    call(exit, manager, Py_None, Py_None, Py_None);
    return result;
}

}  // namespace glue
