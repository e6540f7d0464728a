// Argument binding as data, in the spirit of CPython's argument clinic: a
// function's parameter names are a table written beside its body, one binder
// produces every TypeError of the calling convention from it, and the body
// receives its arguments as named parameters (`casino, table, currency`).
//
// A one-argument function is METH_O, so the interpreter itself rejects other
// calls; every other one is METH_FASTCALL | METH_KEYWORDS, so a call builds
// no tuple or dict. Its arguments are borrowed from the caller's argument
// array, which holds them for the whole call: a call with `**mapping` gets a
// new array holding new references, so code run during the call that empties
// the mapping frees none of them.
#pragma once

#include "glue/errors.hpp"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace glue {

constexpr std::size_t kMaxParams = 11;

struct Signature {
    const char* module;  // the module's import name
    const char* name;    // the function's name, as the messages show it
    std::size_t count;
    std::array<const char*, kMaxParams> params;
};

// A signature at compile time: the module, the function's name, then the
// parameter names in order.
template <class... Names>
constexpr Signature signature(const char* module, const char* name, Names... params) {
    static_assert(sizeof...(Names) >= 1 && sizeof...(Names) <= kMaxParams);
    return Signature{module, name, sizeof...(Names), {params...}};
}

namespace args_detail {

constexpr std::size_t text_length(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// "<module>.<name>", made at compile time from the signature.
template <const Signature& Sig>
struct EntryName {
    static constexpr std::size_t module_length = text_length(Sig.module);
    static constexpr std::size_t name_length = text_length(Sig.name);
    static constexpr std::array<char, module_length + name_length + 2> text = [] {
        std::array<char, module_length + name_length + 2> joined{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < module_length; ++i) joined[at++] = Sig.module[i];
        joined[at++] = '.';
        for (std::size_t i = 0; i < name_length; ++i) joined[at++] = Sig.name[i];
        joined[at] = '\0';
        return joined;
    }();
};

// "<name>(<parameter>, /)\n--\n\n": the signature that the interpreter
// reads from the start of a function's documentation (inspect.signature shows
// it; the function's __doc__ stays None). A one-argument function needs it:
// without one, 3.13 makes up "(self, object, /)" for it.
template <const Signature& Sig>
struct OneArgTextSignature {
    static constexpr std::array<const char*, 4> parts = {Sig.name, "(", Sig.params[0], ", /)\n--\n\n"};
    static constexpr std::size_t length = [] {
        std::size_t total = 0;
        for (const char* part : parts) total += text_length(part);
        return total;
    }();
    static constexpr std::array<char, length + 1> text = [] {
        std::array<char, length + 1> joined{};
        std::size_t at = 0;
        for (const char* part : parts) {
            for (std::size_t i = 0; part[i] != '\0'; ++i) joined[at++] = part[i];
        }
        joined[at] = '\0';
        return joined;
    }();
};

}  // namespace args_detail

// The traceback entry of an exported function: its module, a dot, its name.
template <const Signature& Sig>
inline constexpr const char* entry_name = args_detail::EntryName<Sig>::text.data();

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

template <const Signature& Sig>
void make_keyword_names() {
    make_keyword_names(Sig, keyword_names<Sig>);
}

// Binds a call's arguments (`nargs` positional ones in `args`, then one value
// per name in `kwnames`, which may be null) to the signature's parameters,
// all required, into `bound` (borrowed, in parameter order); throws with the
// exact TypeError. A keyword is matched to a parameter name by identity
// first (a keyword written in a call is interned, as the names are), then
// by its text, never through a user __eq__.
void bind(const Signature& sig, KeywordNames& names, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** bound);

// One exported function: its method definition, and the start-up step that
// makes its keyword names (none for a one-argument function).
struct ExportedFunction {
    PyMethodDef def;
    void (*make_names)();
};

namespace args_detail {

template <auto Body, std::size_t... I>
OwnedRef call_with(PyObject* const* bound, std::index_sequence<I...> /*parameters*/) {
    return Body(bound[I]...);
}

template <auto Body, std::size_t... I>
constexpr bool takes_objects(std::index_sequence<I...> /*parameters*/) {
    return std::is_invocable_r_v<OwnedRef, decltype(Body), decltype((void)I, static_cast<PyObject*>(nullptr))...>;
}

template <const Signature& Sig, auto Body>
PyObject* one_arg_entry(PyObject* /*self*/, PyObject* arg) {
    return boundary(entry_name<Sig>, [arg] { return Body(arg); });
}

template <const Signature& Sig, auto Body>
PyObject* fastcall_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return boundary(entry_name<Sig>, [args, nargsf, kwnames] {
        constexpr auto parameters = std::make_index_sequence<Sig.count>();
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        // All positional, as most calls are: the caller's array as it is.
        if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(Sig.count)) return call_with<Body>(args, parameters);
        std::array<PyObject*, Sig.count> bound{};
        bind(Sig, keyword_names<Sig>, args, nargs, kwnames, bound.data());
        return call_with<Body>(bound.data(), parameters);
    });
}

}  // namespace args_detail

// The exported function `Body`, bound by `Sig`: a body takes one `PyObject*`
// per parameter, named as the signature names it, and returns an OwnedRef.
template <const Signature& Sig, auto Body>
ExportedFunction exported() {
    static_assert(args_detail::takes_objects<Body>(std::make_index_sequence<Sig.count>()),
                  "the body must take one PyObject* per parameter of its signature");
    if constexpr (Sig.count == 1) {
        return ExportedFunction{{Sig.name, args_detail::one_arg_entry<Sig, Body>, METH_O,
                                 args_detail::OneArgTextSignature<Sig>::text.data()},
                                nullptr};
    } else {
        return ExportedFunction{
            {Sig.name,
             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(args_detail::fastcall_entry<Sig, Body>)),
             METH_FASTCALL | METH_KEYWORDS, nullptr},
            make_keyword_names<Sig>};
    }
}

}  // namespace glue
