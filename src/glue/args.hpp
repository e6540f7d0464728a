// Argument binding as data: a function's parameter names are a table, and one
// binder produces every TypeError of the calling convention from it.
#pragma once

#include "glue/errors.hpp"

#include <array>
#include <cstddef>

namespace glue {

constexpr std::size_t kMaxParams = 11;

struct Signature {
    const char* name;             // the function's name, as the messages show it
    const char* traceback_name;   // "<module>.<name>"
    std::size_t count;
    std::array<const char*, kMaxParams> params;
};

// A signature's parameter names as interned str, made once (at start-up, or
// else at the first call by keyword) and kept for the life of the process.
struct KeywordNames {
    std::array<PyObject*, kMaxParams> keys{};
    bool made = false;
};

// The names of one signature: one object per signature, for the whole process.
template <const Signature& Sig>
inline KeywordNames keyword_names{};

void make_keyword_names(const Signature& sig, KeywordNames& names);

// Start-up: makes the names of every listed signature.
template <const Signature&... Sigs>
void make_keyword_names() {
    (make_keyword_names(Sigs, keyword_names<Sigs>), ...);
}

// Arguments bound to parameters, in parameter order, each held for the
// whole call (as a Python function's locals hold theirs): the call's keyword
// dict is an ordinary object that code run during the call may empty.
class BoundArgs {
public:
    PyObject* operator[](std::size_t i) const noexcept { return values_[i].get(); }

private:
    friend BoundArgs bind(const Signature&, KeywordNames&, PyObject*, PyObject*);
    std::array<OwnedRef, kMaxParams> values_{};
};

// Binds a call's positional tuple and keyword dict (may be null) to the
// signature's parameters, all required; throws with the exact TypeError.
// A keyword is matched to a parameter name by identity first (a keyword
// written in a call is interned, as the names are), then by value.
BoundArgs bind(const Signature& sig, KeywordNames& names, PyObject* args, PyObject* kwargs);

// Builds a Signature at compile time from the parameter names.
template <class... Names>
constexpr Signature make_signature(const char* name, const char* traceback_name, Names... names) {
    static_assert(sizeof...(Names) <= kMaxParams);
    return Signature{name, traceback_name, sizeof...(Names), {names...}};
}

// Exported functions: a one-argument function is METH_O, so the interpreter
// itself rejects other calls; every other one binds through its Signature.
using OneArgBody = OwnedRef (*)(PyObject* arg);
using BoundBody = OwnedRef (*)(const BoundArgs& args);

template <const char* TracebackName, OneArgBody Body>
PyObject* one_arg_entry(PyObject* /*self*/, PyObject* arg) {
    return boundary(TracebackName, [arg] { return Body(arg); });
}

template <const Signature& Sig, BoundBody Body>
PyObject* bound_entry(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
    return boundary(Sig.traceback_name, [args, kwargs] { return Body(bind(Sig, keyword_names<Sig>, args, kwargs)); });
}

template <const char* Name, const char* TracebackName, OneArgBody Body>
constexpr PyMethodDef one_arg_function() {
    return PyMethodDef{Name, one_arg_entry<TracebackName, Body>, METH_O, nullptr};
}

template <const Signature& Sig, BoundBody Body>
constexpr PyMethodDef bound_function() {
    return PyMethodDef{Sig.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bound_entry<Sig, Body>)),
                       METH_VARARGS | METH_KEYWORDS, nullptr};
}

}  // namespace glue
