// Names and constants made once at start-up and kept for the life of the
// process, so that no call makes a new str to look something up.
#pragma once

#include "glue/errors.hpp"

#include <array>
#include <cstddef>

namespace glue {

// An interned str kept for the life of the process. Never released: a name
// may be read until the very end, and a release after the interpreter has
// finalised would touch freed state. A dict lookup with it compares by
// identity first, and its hash is computed once.
PyObject* intern_forever(const char* text, glue::SourceLocation where = glue::SourceLocation::current());

// A table of such names: `Names` is an aggregate of `PyObject*` members and
// `texts` pairs each member with its text. `make_names` makes those not yet
// made (after a failed start-up, the next one makes the rest).
template <class Names>
struct NameEntry {
    PyObject* Names::*member;
    const char* text;
};

template <class Names, std::size_t N>
void make_names(Names& names, const NameEntry<Names> (&texts)[N]) {
    for (const NameEntry<Names>& entry : texts) {
        if (names.*entry.member == nullptr) names.*entry.member = intern_forever(entry.text);
    }
}

// The same for names kept in an array, `texts[i]` the text of `names[i]`.
template <std::size_t N>
void make_names(std::array<PyObject*, N>& names, const std::array<const char*, N>& texts) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == nullptr) names[i] = intern_forever(texts[i]);
    }
}

// The tuple `(keyword,)` of a call's keyword names, made unless it is made.
void make_keyword_tuple(PyObject*& tuple, const char* keyword);

// The names the glue itself looks up, made by the module shell at start-up.
struct GlueNames {
    PyObject* enter = nullptr;  // __enter__
    PyObject* exit = nullptr;   // __exit__
};

const GlueNames& glue_names() noexcept;
void make_glue_names();

}  // namespace glue
