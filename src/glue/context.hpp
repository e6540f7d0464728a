// Python's `with manager as value: body(value)`.
#pragma once

#include "glue/calls.hpp"

namespace glue {

template <class Body>
OwnedRef with_context(PyObject* manager, Body&& body) {
    OwnedRef exit = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(manager)), "__exit__");
    OwnedRef enter = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(manager)), "__enter__");
    OwnedRef value = call(enter, manager);
    OwnedRef result;
    try {
        result = body(value.get());
    } catch (const PythonError& error) {
        OwnedRef exc = OwnedRef::steal(PyErr_GetRaisedException());
        OwnedRef type = OwnedRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
        OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(exc));
        PyObject* suppress = PyObject_CallFunctionObjArgs(exit, manager, type.get(),
                                                          exc.get(), traceback ? traceback.get() : Py_None, nullptr);
        if (suppress == nullptr) {
            // __exit__ failed: its error wins, with the body's as its context.
            OwnedRef exit_error = OwnedRef::steal(PyErr_GetRaisedException());
            PyException_SetContext(exit_error, exc.release());
            PyErr_SetRaisedException(exit_error.release());
            throw_pending(error.where);
        }
        OwnedRef suppressed = OwnedRef::steal(suppress);
        if (is_true(suppressed)) return none();
        PyErr_SetRaisedException(exc.release());
        throw;
    }
    call(exit, manager, Py_None, Py_None, Py_None);
    return result;
}

}  // namespace glue
