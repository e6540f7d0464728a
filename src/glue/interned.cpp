#include "glue/interned.hpp"

namespace glue {

PyObject* intern_forever(const char* text, glue::SourceLocation where) {
    return require(PyUnicode_InternFromString(text), where).release();
}

void make_keyword_tuple(PyObject*& tuple, const char* keyword) {
    if (tuple == nullptr) tuple = require(PyTuple_Pack(1, intern_forever(keyword))).release();
}

namespace {

GlueNames the_glue_names;  // plain pointers: nothing to destroy

constexpr NameEntry<GlueNames> kGlueNameTexts[] = {
    {&GlueNames::enter, "__enter__"},
    {&GlueNames::exit, "__exit__"},
};

}  // namespace

const GlueNames& glue_names() noexcept { return the_glue_names; }

void make_glue_names() { make_names(the_glue_names, kGlueNameTexts); }

}  // namespace glue
