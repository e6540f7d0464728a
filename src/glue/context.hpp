// Python's `with manager as value: body(value)`.
#pragma once

#include "glue/calls.hpp"
#include "glue/interned.hpp"

namespace glue {

namespace context_detail {

// The attribute `name` of a type itself, searched along its method
// resolution order (the metatype and the instance play no part), as the
// interpreter finds special methods. Empty when no class defines it.
inline OwnedRef type_attribute(PyTypeObject* type, PyObject* name, SourceLocation where) {
    // Held: a key's __eq__ run by a lookup may assign __bases__, which
    // replaces the tuple.
    OwnedRef mro = OwnedRef::new_reference(type->tp_mro);
    if (!mro) return OwnedRef();
    for (Py_ssize_t index = 0; index < PyTuple_GET_SIZE(mro.get()); ++index) {
        PyObject* base = PyTuple_GET_ITEM(mro.get(), index);
        OwnedRef dict = require(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)), where);
        PyObject* found = PyDict_GetItemWithError(dict.get(), name);  // borrowed
        if (found != nullptr) return OwnedRef::new_reference(found);
        if (PyErr_Occurred()) throw_pending(where);
    }
    return OwnedRef();
}

// A special method as the `with` statement finds it: on the manager's type
// (never on the instance), bound to the manager as the attribute's own
// descriptor binds it. Empty when the type has none.
inline OwnedRef special_method(PyObject* manager, PyObject* name, SourceLocation where) {
    PyTypeObject* type = Py_TYPE(manager);
    OwnedRef held = type_attribute(type, name, where);
    if (!held) return held;
    PyObject* found = held.get();  // held: __get__ may change the type
    descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
    if (bind == nullptr) return held;
    return require(bind(found, manager, reinterpret_cast<PyObject*>(type)), where);
}

// The body failed with the pending Python error: __exit__ is called with it,
// as Python's `with` does. Returns when __exit__ suppressed it; otherwise
// throws with the error pending again (or __exit__'s own error, with the
// body's as its context).
inline void exit_after_error(PyObject* exit, SourceLocation where) {
    OwnedRef exc = OwnedRef::steal(PyErr_GetRaisedException());
    OwnedRef type = OwnedRef::new_reference(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(exc.get()));
    PyObject* suppress = PyObject_CallFunctionObjArgs(exit, type.get(), exc.get(),
                                                      traceback ? traceback.get() : Py_None, nullptr);
    if (suppress == nullptr) {
        OwnedRef exit_error = OwnedRef::steal(PyErr_GetRaisedException());
        PyException_SetContext(exit_error.get(), exc.release());
        PyErr_SetRaisedException(exit_error.release());
        throw_pending(where);
    }
    OwnedRef suppressed = OwnedRef::steal(suppress);
    if (is_true(suppressed.get(), where)) return;
    PyErr_SetRaisedException(exc.release());
    throw_pending(where);
}

}  // namespace context_detail

// Runs `body(value)` inside the context; returns the body's result, or None
// when __exit__ suppressed the body's error (a function whose `with` block
// ends in an error that is suppressed goes on after the block).
template <class Body>
OwnedRef with_context(PyObject* manager, Body&& body, SourceLocation where = SourceLocation::current()) {
    // Looked up as the statement does: __enter__ first, then __exit__.
    OwnedRef enter = context_detail::special_method(manager, glue_names().enter, where);
    if (!enter) {
        raise_format(PyExc_TypeError, Format("'%.200s' object does not support the context manager protocol", where),
                     Py_TYPE(manager)->tp_name);
    }
    OwnedRef exit = context_detail::special_method(manager, glue_names().exit, where);
    if (!exit) {
        raise_format(PyExc_TypeError,
                     Format("'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                            where),
                     Py_TYPE(manager)->tp_name);
    }
    OwnedRef value = call(Located(enter, where));
    OwnedRef result;
    try {
        result = body(value.get());
    } catch (...) {
        // Any failure of the body, a C++ one included, becomes the Python
        // error that the function boundary would make of it, and __exit__
        // sees it. The unwind that ends a thread passes untouched.
        context_detail::exit_after_error(exit.get(), pending_error_from_current_exception());
        return none();  // suppressed by __exit__
    }
    call(Located(exit, where), Py_None, Py_None, Py_None);
    return result;
}

}  // namespace glue
