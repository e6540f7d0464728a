/*
 * Wraps host Python functions as C++ calls: each wrapper fetches its function by module and name
 * on every call, then invokes it through glue and returns the owned result.
 */
#include "host/host_calls.hpp"

#include "strategy/vesmira.hpp"

namespace host {

OwnedRef host_module(const char* module_name, glue::SourceLocation where) {
    return vesmira::global(module_name, where);
}

OwnedRef host_function(const char* module_name, const char* function, glue::SourceLocation where) {
    // The temporary module reference lasts until the attribute, itself owned, has been fetched.
    return glue::get_attr(host_module(module_name, where), function, where);
}

OwnedRef spin_wheel() {
    return glue::call(host_function("Percentages", "spin_wheel"));
}

OwnedRef new_live_graph(PyObject* title, PyObject* strategy_name, PyObject* icon_path, PyObject* initial_balance) {
    return glue::call(host_function("Live_Graph", "LiveGraph"), title, strategy_name, icon_path, initial_balance);
}

OwnedRef send_email(std::initializer_list<PyObject*> report, PyObject* from_addr) {
    OwnedRef send = host_function("Rotamat", "send_email");
    // The parentheses make a one-item tuple, which the vectorcall convention needs; its name pairs
    // with the single value after the positional report.
    OwnedRef kwnames = glue::require(Py_BuildValue("(s)", "from_addr"));
    return glue::call_with_keywords(send, report, {from_addr}, kwnames);
}

OwnedRef pause(double seconds) {
    return glue::call(host_function("time", "sleep"), glue::new_float(seconds));
}

// Keeps whole seconds a Python int: pause(2) passes 2, not 2.0.
OwnedRef pause(int seconds) {
    return glue::call(host_function("time", "sleep"), glue::new_int(seconds));
}

OwnedRef screen_size() {
    return glue::call(host_function("pyautogui", "size"));
}

}  // namespace host
