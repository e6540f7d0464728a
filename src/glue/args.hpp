// Argument binding as data, in the spirit of CPython's argument clinic: a
// function's parameter names are a table written beside its body, one binder
// produces every TypeError of the calling convention from it, and the body
// receives its arguments as named parameters (`casino, table, currency`).
//
// A one-argument function is METH_O, so the interpreter itself rejects other
// calls; every other one is METH_FASTCALL | METH_KEYWORDS, so a call builds
// no tuple or dict. Its arguments come in the caller's argument array, whose
// owner may let them go while host code runs (`functools.partial` lends the
// items of its own tuple), so the entry holds them for the call.
#pragma once

#include "glue/errors.hpp"
#include "glue/interned.hpp"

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

}  // namespace args_detail

// The traceback entry of an exported function: its module, a dot, its name.
template <const Signature& Sig>
inline constexpr const char* entry_name = args_detail::EntryName<Sig>::text.data();

// A signature's parameter names as interned str, made at start-up with the
// module's other names: one object per signature, for the whole process.
template <std::size_t N>
struct ParameterNames {
    std::array<Name, N> names;

    template <std::size_t... I>
    ParameterNames(const Signature& sig, std::index_sequence<I...> /*parameters*/) noexcept
        : names{Name(sig.params[I])...} {}
};

template <const Signature& Sig>
inline ParameterNames<Sig.count> keyword_names{Sig, std::make_index_sequence<Sig.count>()};

// Binds a call's arguments (`nargs` positional ones in `args`, then one value
// per name in `kwnames`, which may be null) to the signature's parameters,
// all required, into `bound` (borrowed, in parameter order); throws with the
// exact TypeError. A keyword is matched to a parameter name by identity
// first (a keyword written in a call is interned, as the names are), then
// by its text, never through a user __eq__.
void bind(const Signature& sig, const Name* names, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** bound);

// Whether the entry holds the arguments for the call (see `exported`).
enum class Arguments { held, borrowed };

// One exported function: its method definition.
struct ExportedFunction {
    PyMethodDef def;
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

// The arguments held for the call: a caller may lend items of a container
// that host code run during the call empties (functools.partial lends its own
// tuple's items), and Python's own functions hold their arguments too.
template <std::size_t... I>
std::array<OwnedRef, sizeof...(I)> hold_arguments(PyObject* const* args, std::index_sequence<I...> /*parameters*/) {
    return {OwnedRef::new_reference(args[I])...};
}

template <const Signature& Sig, auto Body, Arguments Kind>
PyObject* one_arg_entry(PyObject* /*self*/, PyObject* arg) {
    return boundary(entry_name<Sig>, [arg] {
        if constexpr (Kind == Arguments::held) {
            const OwnedRef held = OwnedRef::new_reference(arg);
            return Body(arg);
        } else {
            return Body(arg);
        }
    });
}

template <const Signature& Sig, auto Body, Arguments Kind>
PyObject* fastcall_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return boundary(entry_name<Sig>, [args, nargsf, kwnames] {
        constexpr auto parameters = std::make_index_sequence<Sig.count>();
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        PyObject* const* bound = args;
        std::array<PyObject*, Sig.count> bound_by_name{};
        // All positional, as most calls are: the caller's array as it is.
        if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(Sig.count)) {
            bind(Sig, keyword_names<Sig>.names.data(), args, nargs, kwnames, bound_by_name.data());
            bound = bound_by_name.data();
        }
        if constexpr (Kind == Arguments::held) {
            const auto held = hold_arguments(bound, parameters);
            return call_with<Body>(bound, parameters);
        } else {
            return call_with<Body>(bound, parameters);
        }
    });
}

}  // namespace args_detail

// The exported function `Body`, bound by `Sig`: a body takes one `PyObject*`
// per parameter, named as the signature names it, and returns an OwnedRef.
// Its arguments are held for the call unless `Kind` says they are borrowed:
// for the small functions, whose bodies hold them only where they run
// Python code.
template <const Signature& Sig, auto Body, Arguments Kind = Arguments::held>
ExportedFunction exported() {
    static_assert(args_detail::takes_objects<Body>(std::make_index_sequence<Sig.count>()),
                  "the body must take one PyObject* per parameter of its signature");
    if constexpr (Sig.count == 1) {
        return ExportedFunction{{Sig.name, args_detail::one_arg_entry<Sig, Body, Kind>, METH_O, nullptr}};
    } else {
        return ExportedFunction{
            {Sig.name,
             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(args_detail::fastcall_entry<Sig, Body, Kind>)),
             METH_FASTCALL | METH_KEYWORDS, nullptr}};
    }
}

}  // namespace glue
