// Calls into the host application's modules Rotamat, Percentages and
// Live_Graph, and the library calls that a test records instead of making
// (time.sleep, pyautogui.size). Each call looks the module up in the
// namespace of the module shell it was given at the time of the call, then
// the function on it, so a host (or a test) can swap either at any moment.
// Arguments are positional unless a keyword is named.
#pragma once

#include "glue/calls.hpp"
#include "glue/interned.hpp"
#include "glue/module_shell.hpp"
#include "glue/watched_lookup.hpp"
#include "host_interface/host_names.hpp"

#include <cstddef>
#include <initializer_list>

namespace host {

using glue::Located;
using glue::OwnedRef;
using glue::SourceLocation;

// The host layer's names, a member of the module's names table.
const Names& names() noexcept;

// Rotamat's functions, for `call_rotamat(host::rotamat().is_light, ...)`.
inline const RotamatFunctions& rotamat() noexcept { return names().rotamat; }

// Start-up: later calls look modules up in `shell`'s namespace.
void attach(const glue::ModuleShell& shell);

// The host module bound under `module_name` in the namespace.
OwnedRef host_module(const glue::Name& module_name, glue::SourceLocation where = glue::SourceLocation::current());

// `<module_name>.<function>` looked up now.
OwnedRef host_function(const glue::Name& module_name, const glue::Name& function,
                       glue::SourceLocation where = glue::SourceLocation::current());

// Rotamat.<function>, looked up now.
OwnedRef rotamat_function(const glue::Name& function, glue::SourceLocation where = glue::SourceLocation::current());

// A Rotamat function with the line where the call to it is written.
struct RotamatCall {
    const glue::Name& function;
    SourceLocation where;
    RotamatCall(const glue::Name& called, SourceLocation here = SourceLocation::current()) noexcept
        : function(called), where(here) {}
};

// A call into the host or a library that may wait (a table function, a
// click, a pause, the window), and its answer once the signals that arrived
// during it have been acted on: Ctrl-C ends the run right after the call it
// interrupted, before anything else is clicked or stored, whether or not the
// host's code gave the interpreter a chance to act on it.
template <class... Args>
OwnedRef call_host(Located callable, const Args&... args) {
    OwnedRef answer = glue::call(callable, args...);
    glue::check_signals(callable.where);
    return answer;
}

// obj.name(*args), likewise.
template <class... Args>
OwnedRef call_host_method(Located obj, glue::Ref name, const Args&... args) {
    OwnedRef answer = glue::call_method(obj, name, args...);
    glue::check_signals(obj.where);
    return answer;
}

// Rotamat.<function>(*args)
template <class... Args>
OwnedRef call_rotamat(RotamatCall called, const Args&... args) {
    return call_host(Located(rotamat_function(called.function, called.where), called.where), args...);
}

// Percentages.spin_wheel(), looked up at every spin; `wheel` is the calling
// function's own remembered lookup (a local that lives for its call), which
// answers while Percentages is a plain module and nothing it read changed.
OwnedRef spin_wheel_looked_up(glue::WatchedLookup& wheel, SourceLocation where);
inline OwnedRef spin_wheel(glue::WatchedLookup& wheel, SourceLocation where = SourceLocation::current()) {
    if (PyObject* remembered = wheel.remembered()) {
        // Held by the caller's lookup for its whole call. With the argument
        // tuple at hand, a callable without a vectorcall entry (a C
        // iterator's __next__, say) is called directly.
        return glue::require(PyObject_Call(remembered, glue::empty_tuple(), nullptr), where);
    }
    return spin_wheel_looked_up(wheel, where);
}

// Live_Graph.LiveGraph(title, strategy_name, icon_path, initial_balance)
OwnedRef new_live_graph(glue::Ref title, glue::Ref strategy_name, glue::Ref icon_path, glue::Ref initial_balance,
                        SourceLocation where = SourceLocation::current());

// Rotamat.send_email(*eleven report values, from_addr=from_addr)
OwnedRef send_email(std::initializer_list<glue::Ref> report, glue::Ref from_addr,
                    SourceLocation where = SourceLocation::current());

// time.sleep(seconds), with `time` looked up in the namespace at the moment
// of the pause, so a test's clock records it instead of sleeping. The
// seconds are the int or float that the Python code writes.
OwnedRef pause(const OwnedRef& seconds, SourceLocation where = SourceLocation::current());

// time.time(), looked up the same way.
OwnedRef clock(SourceLocation where = SourceLocation::current());

// pyautogui.size(), looked up the same way.
OwnedRef screen_size(SourceLocation where = SourceLocation::current());

}  // namespace host
