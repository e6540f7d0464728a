// Names and constants made once at start-up and kept for the life of the
// process, so that no call makes a new str to look something up. One
// mechanism for every module: a `Name` is declared with its text, as a
// member of a process-wide object made when the module is loaded, and
// `make_names` makes every such name of the module at start-up.
#pragma once

#include "glue/errors.hpp"

namespace glue {

// An interned str kept for the life of the process (or, in its keyword form,
// the tuple `(name,)` of one call's keyword names). Never released: a name
// may be read until the very end, and a release after the interpreter has
// finalised would touch freed state. A dict lookup with it compares by
// identity first, and its hash is computed once.
//
// Each Name registers itself when it is constructed, so it must live as long
// as the module: a member of a process-wide object that is never destroyed,
// made when the module is loaded (before its start-up).
class Name {
public:
    enum class Form { str, keyword_tuple };

    explicit Name(const char* text, Form form = Form::str) noexcept;
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    ~Name() = default;

    PyObject* get() const noexcept { return object_; }
    // A name lives for the whole process, so lending it is always sound.
    operator Ref() const noexcept { return Ref::borrow(object_); }  // NOLINT(google-explicit-constructor)
    operator PyObject*() const noexcept { return object_; }         // NOLINT(google-explicit-constructor)
    const char* text() const noexcept { return text_; }
    // A new reference to the name, for handing it out.
    OwnedRef owned() const noexcept { return OwnedRef::new_reference(object_); }

private:
    friend void make_names();
    const char* text_;
    Form form_;
    PyObject* object_ = nullptr;
    Name* next_;
};

// Makes every Name of this module not made yet (after a failed start-up, the
// next one makes the rest), and the empty tuple; throws PythonError.
void make_names();

// `()`, for calls that take an argument tuple; made by make_names.
PyObject* empty_tuple() noexcept;

// The names the glue itself looks up: a member of each module's one names
// table, which the module hands to the glue by defining `glue_names`.
struct GlueNames {
    Name enter{"__enter__"};
    Name exit{"__exit__"};
};

// Defined by each module, beside its names table.
const GlueNames& glue_names() noexcept;

}  // namespace glue
