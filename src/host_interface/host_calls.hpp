// Calls into the host application's modules Rotamat, Percentages and
// Live_Graph. Each call looks the host module up in the Vesmira module's
// namespace at the time of the call, then the function on it, so a host (or
// a test) can swap either at any moment. Arguments are positional unless a
// keyword is named.
#pragma once

#include "glue/calls.hpp"

namespace host {

using glue::OwnedRef;

// The host module bound under `module_name` in Vesmira's namespace.
OwnedRef host_module(const char* module_name, glue::SourceLocation where = glue::SourceLocation::current());

// `<module_name>.<function>` looked up now.
OwnedRef host_function(const char* module_name, const char* function,
                       glue::SourceLocation where = glue::SourceLocation::current());

// Rotamat.<function>(*args)
template <class... Args>
OwnedRef rotamat(const char* function, const Args&... args) {
    return glue::call(host_function("Rotamat", function), args...);
}

// Percentages.spin_wheel()
OwnedRef spin_wheel();

// Live_Graph.LiveGraph(title, strategy_name, icon_path, initial_balance)
OwnedRef new_live_graph(PyObject* title, PyObject* strategy_name, PyObject* icon_path, PyObject* initial_balance);

// Rotamat.send_email(*eleven report values, from_addr=from_addr)
OwnedRef send_email(std::initializer_list<PyObject*> report, PyObject* from_addr);

// time.sleep(seconds), with `time` looked up in Vesmira's namespace at the
// moment of the pause, so a test's clock records it instead of sleeping.
OwnedRef pause(double seconds);
OwnedRef pause(int seconds);

// pyautogui.size(), looked up the same way.
OwnedRef screen_size();

}  // namespace host
