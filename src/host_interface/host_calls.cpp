/*
 * Resolves host and library callables by name at the time of each call and passes their results
 * back as owned references. Lookups start in the namespace of the shell given to `attach`, which
 * must therefore run first: the pointer starts null and is dereferenced as it is. `host_function`
 * builds on `host_module`, and the named calls build on both; only the spin can reuse an earlier
 * lookup, kept in the caller's `WatchedLookup`.
 */
#include "host_interface/host_calls.hpp"

#include "glue/interned.hpp"
#include "glue/iteration.hpp"
#include "strategy/globals.hpp"

namespace host {

namespace {

// Set once at start-up; the shell lives as long as the process.
const glue::ModuleShell* attached_shell = nullptr;

}  // namespace

const Names& names() noexcept { return vesmira::globals().host; }

void attach(const glue::ModuleShell& shell) { attached_shell = &shell; }

OwnedRef host_module(const glue::Name& module_name, glue::SourceLocation where) {
    return glue::lookup_global(*attached_shell, module_name, where);
}

// The temporary module reference lasts until the full expression ends, so the module stays alive
// while its attribute is read.
OwnedRef host_function(const glue::Name& module_name, const glue::Name& function, glue::SourceLocation where) {
    return glue::require(PyObject_GetAttr(host_module(module_name, where).get(), function), where);
}

OwnedRef rotamat_function(const glue::Name& function, SourceLocation where) {
    return host_function(names().rotamat_module, function, where);
}

// `start` must come before the dict is read, so that a counted change during the lookup shows. If
// the counter is 7 at `start` and 8 when `attribute` compares, the function is still returned and
// called, but not remembered.
OwnedRef spin_wheel_looked_up(glue::WatchedLookup& wheel, SourceLocation where) {
    PyObject* namespace_dict = glue::shell_namespace(*attached_shell);
    wheel.start(namespace_dict, names().percentages_module);
    OwnedRef percentages = glue::dict_get(glue::Ref::borrow(namespace_dict), names().percentages_module, where);
    const bool in_namespace = static_cast<bool>(percentages);
    if (!in_namespace) percentages = host_module(names().percentages_module, where);  // the builtins, or NameError
    if (!PyModule_CheckExact(percentages.get())) {
        // Any other object: a method call as Python makes it, with no bound
        // method made for a method defined on the object's class.
        PyObject* self = percentages.get();
        // The 1 counts `self` as the sole argument; the flag lets the callee overwrite that slot
        // for a while, which costs nothing as `percentages` owns the reference.
        return glue::require(
            PyObject_VectorcallMethod(names().spin_wheel, &self, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr), where);
    }
    // A module found in the builtins is never remembered, since only the namespace dict is watched
    // for a rebinding.
    OwnedRef function = wheel.attribute(percentages.get(), in_namespace, names().spin_wheel, where);
    return glue::call(Located(function, where));
}

OwnedRef new_live_graph(glue::Ref title, glue::Ref strategy_name, glue::Ref icon_path, glue::Ref initial_balance,
                        SourceLocation where) {
    return call_host(Located(host_function(names().live_graph_module, names().LiveGraph, where), where), title,
                     strategy_name, icon_path, initial_balance);
}

// The keyword argument rules out `call_host`, so the signals are checked here, after the answer is
// held.
OwnedRef send_email(std::initializer_list<glue::Ref> report, glue::Ref from_addr, SourceLocation where) {
    OwnedRef send = rotamat_function(rotamat().send_email, where);
    OwnedRef answer = glue::call_with_keywords(Located(send, where), report, {from_addr}, names().from_addr_keyword);
    glue::check_signals(where);
    return answer;
}

OwnedRef pause(const OwnedRef& seconds, SourceLocation where) {
    return call_host(Located(host_function(names().time, names().sleep, where), where), seconds);
}

// The same name serves twice: first for the module, then for its function.
OwnedRef clock(SourceLocation where) {
    return call_host(Located(host_function(names().time, names().time, where), where));
}

OwnedRef screen_size(SourceLocation where) {
    return call_host(Located(host_function(names().pyautogui_module, names().size, where), where));
}

}  // namespace host
