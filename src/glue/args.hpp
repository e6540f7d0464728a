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

// One parameter of an exported function: the argument bound to it,
// borrowed from the entry, which holds it for the call.
using Parameter = Ref;

// The parameter names of a GLUE_PARAMETERS list, taken from its own text
// at compile time: each name ends in a NUL where the list had a comma.
struct ParameterList {
    std::array<char, 256> text{};
    std::array<std::size_t, kMaxParams> starts{};
    std::size_t count = 0;

    consteval explicit ParameterList(const char* list) {
        std::size_t length = 0;
        bool in_name = false;
        for (const char* c = list; *c != '\0'; ++c) {
            if (*c == ',' || *c == ' ' || *c == '\n' || *c == '\t') {
                if (in_name) text.at(length++) = '\0';
                in_name = false;
                continue;
            }
            if (!in_name) starts.at(count++) = length;
            in_name = true;
            text.at(length++) = *c;
        }
        text.at(length) = '\0';
    }
    constexpr const char* name(std::size_t i) const { return text.data() + starts[i]; }
};

// The parameters of an exported function, each name written once:
//     GLUE_PARAMETERS(SimulatorArguments, base_unit, initial_balance, goal, max_loss);
// declares a struct with one `glue::Parameter` member per name, in order,
// which the function's body takes, and the names as the binder reads them.
#define GLUE_PARAMETERS(Struct, ...)                                \
    struct Struct {                                                 \
        ::glue::Parameter __VA_ARGS__;                              \
        static constexpr ::glue::ParameterList names{#__VA_ARGS__}; \
    }

struct Signature {
    const char* module;  // the module's import name
    const char* name;    // the function's name, as the messages show it
    std::size_t count;
    std::array<const char*, kMaxParams> params;
    const ParameterList* list;  // where the names come from
};

// A signature at compile time: the module, the function's name, and the
// parameters the body takes.
template <class Parameters>
constexpr Signature signature(const char* module, const char* name) {
    constexpr const ParameterList& list = Parameters::names;
    static_assert(list.count >= 1 && list.count <= kMaxParams);
    static_assert(sizeof(Parameters) == list.count * sizeof(Parameter), "one member per parameter name");
    Signature sig{module, name, list.count, {}, &list};
    for (std::size_t i = 0; i < list.count; ++i) sig.params[i] = list.name(i);
    return sig;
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

// One exported function: its method definition.
struct ExportedFunction {
    PyMethodDef def;
};

namespace args_detail {

// The body's one parameter: the struct of its arguments.
template <class Function>
struct ParametersOf;
template <class Parameters>
struct ParametersOf<OwnedRef (*)(const Parameters&)> {
    using type = Parameters;
};

// The arguments held for the call: a caller may lend items of a container
// that host code run during the call empties (functools.partial lends its own
// tuple's items), and Python's own functions hold their arguments too. A
// normal return lets them go without the checks that an unwind needs.
template <std::size_t N>
class HeldArguments {
public:
    template <std::size_t... I>
    HeldArguments(PyObject* const* args, std::index_sequence<I...> /*parameters*/) noexcept
        : held_{OwnedRef::new_reference(args[I])...} {}

    template <class Parameters, std::size_t... I>
    Parameters parameters(std::index_sequence<I...> /*parameters*/) const noexcept {
        return Parameters{Ref(held_[I])...};
    }

    void release_after_return() {
        for (OwnedRef& argument : held_) argument.reset_holding_interpreter();
    }

private:
    std::array<OwnedRef, N> held_;
};

template <auto Body, std::size_t N>
OwnedRef call_holding(PyObject* const* args) {
    using Parameters = typename ParametersOf<decltype(Body)>::type;
    constexpr auto parameters = std::make_index_sequence<N>();
    HeldArguments<N> held(args, parameters);
    OwnedRef result = Body(held.template parameters<Parameters>(parameters));
    held.release_after_return();
    return result;
}

template <const Signature& Sig, auto Body>
PyObject* one_arg_entry(PyObject* /*self*/, PyObject* arg) {
    return boundary(entry_name<Sig>, [arg] { return call_holding<Body, 1>(&arg); });
}

template <const Signature& Sig, auto Body>
PyObject* fastcall_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return boundary(entry_name<Sig>, [args, nargsf, kwnames] {
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        PyObject* const* bound = args;
        std::array<PyObject*, Sig.count> bound_by_name{};
        // All positional, as most calls are: the caller's array as it is.
        if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(Sig.count)) {
            bind(Sig, keyword_names<Sig>.names.data(), args, nargs, kwnames, bound_by_name.data());
            bound = bound_by_name.data();
        }
        return call_holding<Body, Sig.count>(bound);
    });
}

}  // namespace args_detail

// The exported function `Body`, bound by `Sig`: a body takes the struct of
// GLUE_PARAMETERS that the signature was made from, and returns an OwnedRef.
// Its arguments are held for the call.
template <const Signature& Sig, auto Body>
ExportedFunction exported() {
    using Parameters = typename args_detail::ParametersOf<decltype(Body)>::type;
    static_assert(Sig.list == &Parameters::names, "the signature must be made from the parameters the body takes");
    if constexpr (Sig.count == 1) {
        return ExportedFunction{{Sig.name, args_detail::one_arg_entry<Sig, Body>, METH_O,
                                 args_detail::OneArgTextSignature<Sig>::text.data()}};
    } else {
        return ExportedFunction{
            {Sig.name,
             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(args_detail::fastcall_entry<Sig, Body>)),
             METH_FASTCALL | METH_KEYWORDS, nullptr}};
    }
}

}  // namespace glue

// An exported function, declared once:
//     GLUE_FUNCTION(can_I_reset, step, results_wl) {
//         ... args.step, args.results_wl ...
//     }
// names its parameters (the struct `can_I_reset_arguments`, one
// `glue::Parameter` per name, in call order), makes its signature
// (`can_I_reset_signature`, for the module whose name is the `kModuleName`
// in scope), defines its entry for the module's function table
// (`can_I_reset_function`), and opens its body,
// `OwnedRef can_I_reset(const can_I_reset_arguments& args)`. The name may
// also name other overloads (a body that calls the same function for C++
// callers).
#define GLUE_FUNCTION(function, ...)                                                                  \
    GLUE_PARAMETERS(function##_arguments, __VA_ARGS__);                                               \
    constexpr ::glue::Signature function##_signature =                                                \
        ::glue::signature<function##_arguments>(kModuleName, #function);                              \
    ::glue::OwnedRef function(const function##_arguments& args);                                      \
    ::glue::ExportedFunction function##_function =                                                    \
        ::glue::exported<function##_signature,                                                        \
                         static_cast<::glue::OwnedRef (*)(const function##_arguments&)>(function)>(); \
    ::glue::OwnedRef function(const function##_arguments& args)

// For a module's list of its exported functions (an X-macro list of names):
// the declaration of one entry, and the entry's place in the function table.
#define GLUE_DECLARE_FUNCTION(function) extern ::glue::ExportedFunction function##_function;
#define GLUE_FUNCTION_ENTRY(function) &function##_function,
