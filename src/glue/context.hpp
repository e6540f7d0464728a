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

// Makes `exc` the exception being handled while it lives, as the `except`
// clause that runs __exit__ does: an error raised meanwhile gets it as its
// context from the interpreter itself, unless it is that same exception.
// Python's clause saves and restores the current frame's own slot (a
// generator has one of its own, and its caller's clause is not its own),
// while the calls that read the state give the topmost exception handled
// by this frame or any caller. The slot's own value is therefore told by
// what emptying it lets go of: when the slot held an exception, it was the
// topmost one, and emptying the slot releases one reference to it. Nothing
// else runs in between (the topmost exception is held here, so the release
// frees nothing), and the count is exact under the interpreter's lock. The
// slot and a caller's may hold the very same exception (`gen.throw(e)` from
// the caller's `except`), which comparing the readings alone cannot tell.
class Handling {
public:
    explicit Handling(PyObject* exc) {
        OwnedRef topmost = OwnedRef::steal(PyErr_GetHandledException());
        const Py_ssize_t references = topmost ? Py_REFCNT(topmost.get()) : 0;
        PyErr_SetHandledException(nullptr);
        if (topmost && Py_REFCNT(topmost.get()) < references) own_ = std::move(topmost);
        PyErr_SetHandledException(exc);
    }
    ~Handling() noexcept(false) {
        if (holds_interpreter()) PyErr_SetHandledException(own_.get());
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    OwnedRef own_;  // the slot's own exception, empty for none
};

// The body failed with the pending Python error: __exit__ is called with it,
// as Python's `with` does, and its answer taken by its truth, both while the
// body's error is being handled. Returns when __exit__ suppressed it;
// otherwise throws with the body's error pending again, or the error of
// __exit__ or of its answer's truth, chained as Python chains it.
inline void exit_after_error(PyObject* exit, SourceLocation where) {
    OwnedRef exc = OwnedRef::steal(PyErr_GetRaisedException());
    OwnedRef type = OwnedRef::new_reference(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(exc.get()));
    bool suppressed = false;
    {
        const Handling handling(exc.get());
        PyObject* answer =
            PyObject_CallFunctionObjArgs(exit, type.get(), exc.get(), traceback ? traceback.get() : Py_None, nullptr);
        if (answer == nullptr) throw_pending(where);
        suppressed = is_true(OwnedRef::steal(answer), where);
    }
    if (suppressed) return;
    PyErr_SetRaisedException(exc.release());
    throw_pending(where);
}

}  // namespace context_detail

// Runs `body(value)` inside the context; returns the body's result, or an
// empty handle when __exit__ suppressed the body's error: the body's
// assignment never happened, and a function whose `with` block ends that way
// goes on after the block (see `assigned`).
template <class Body>
OwnedRef with_context(Ref context_manager, Body&& body, SourceLocation where = SourceLocation::current()) {
    PyObject* manager = context_manager.get();
    // Looked up as the statement does: __enter__ first, then __exit__.
    OwnedRef enter = context_detail::special_method(manager, glue_names().enter, where);
    if (!enter) {
        raise_format(PyExc_TypeError, Format("'%.200s' object does not support the context manager protocol", where),
                     Py_TYPE(manager)->tp_name);
    }
    OwnedRef exit = context_detail::special_method(manager, glue_names().exit, where);
    if (!exit) {
        raise_format(
            PyExc_TypeError,
            Format("'%.200s' object does not support the context manager protocol (missed __exit__ method)", where),
            Py_TYPE(manager)->tp_name);
    }
    OwnedRef value = call(Located(enter, where));
    OwnedRef result;
    try {
        result = body(Ref(value));
    } catch (...) {
        // Any failure of the body, a C++ one included, becomes the Python
        // error that the function boundary would make of it, and __exit__
        // sees it. The unwind that ends a thread passes untouched.
        context_detail::exit_after_error(exit.get(), pending_error_from_current_exception());
        return OwnedRef();  // suppressed by __exit__: nothing was assigned
    }
    const Ref none = Ref::borrow(Py_None);
    call(Located(exit, where), none, none, none);
    return result;
}

// The value of the local `name` that a `with` block assigns: Python's
// UnboundLocalError when the block ended early (an empty handle).
inline OwnedRef assigned(OwnedRef value, const char* name, SourceLocation where = SourceLocation::current()) {
    if (!value) {
        raise_format(PyExc_UnboundLocalError,
                     Format("cannot access local variable '%s' where it is not associated with a value", where), name);
    }
    return value;
}

}  // namespace glue
