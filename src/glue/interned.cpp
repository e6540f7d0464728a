#include "glue/interned.hpp"

namespace glue {

namespace {

// Every Name of this module, newest first; a constant-initialised head, so
// names may register in any order while the module loads.
Name* registered = nullptr;
PyObject* the_empty_tuple = nullptr;

}  // namespace

Name::Name(const char* text, Form form) noexcept : text_(text), form_(form), next_(registered) { registered = this; }

void make_names() {
    for (Name* name = registered; name != nullptr; name = name->next_) {
        if (name->object_ != nullptr) continue;
        OwnedRef text = require(PyUnicode_InternFromString(name->text_));
        name->object_ =
            name->form_ == Name::Form::str ? text.release() : require(PyTuple_Pack(1, text.get())).release();
    }
    if (the_empty_tuple == nullptr) the_empty_tuple = require(PyTuple_New(0)).release();
}

PyObject* empty_tuple() noexcept { return the_empty_tuple; }

}  // namespace glue
