#include "host_interface/host_calls.hpp"

#include "strategy/vesmira.hpp"

#include <utility>

namespace host {

OwnedRef host_module(const char* module_name, glue::SourceLocation where) {
    return vesmira::global(module_name, where);
}

OwnedRef host_function(const char* module_name, const char* function, glue::SourceLocation where) {
    return glue::get_attr(host_module(module_name, where), function, where);
}

namespace {

// Percentages.spin_wheel, remembered between spins while nothing that the
// lookup reads has changed. The simulator spins millions of times; the plain
// lookup (two names, a namespace and an attribute) would cost more than a
// cheap wheel itself. The remembered function stands only while
//   - Vesmira's namespace and the Percentages module's namespace are
//     unchanged (a dict watcher clears `valid` on any change to either),
//   - Percentages is an exact module object (whose attribute lookup is its
//     namespace entry, ModuleType having no such attribute) and still is
//     (a module's __class__ can be reassigned without touching its dict).
// Anything else takes the plain lookup at every spin.
struct RememberedWheel {
    bool valid = false;
    bool watcher_tried = false;
    int watcher = -1;
    unsigned long changes = 0;  // changes seen to a watched namespace
    OwnedRef module;            // the Percentages module
    OwnedRef function;          // its spin_wheel
    OwnedRef no_arguments;      // ()
};
// Never destroyed: its references must not be released after the
// interpreter has finalised.
RememberedWheel& remembered = *new RememberedWheel;

int forget_wheel(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    remembered.valid = false;
    ++remembered.changes;
    return 0;
}

bool watch(PyObject* dict) {
    if (PyDict_Watch(remembered.watcher, dict) == 0) return true;
    PyErr_Clear();
    return false;
}

// Remembers `function`, just looked up as Percentages.spin_wheel, if it still
// is what the lookup gives once both namespaces are watched. The checks look
// names up in dicts, which may run a key's __eq__; a change made meanwhile is
// seen by the watcher and nothing is remembered.
void remember_wheel(const OwnedRef& function) {
    if (!remembered.watcher_tried) {
        remembered.watcher_tried = true;
        remembered.watcher = PyDict_AddWatcher(forget_wheel);
        if (remembered.watcher < 0) PyErr_Clear();  // no watcher left: never remember
    }
    if (remembered.watcher < 0) return;
    if (!remembered.no_arguments) remembered.no_arguments = glue::require(PyTuple_New(0));

    PyObject* names = glue::shell_namespace(vesmira::shell);
    if (!watch(names)) return;
    OwnedRef module = OwnedRef::borrow(PyDict_GetItemString(names, "Percentages"));
    if (!module || !PyModule_CheckExact(module.get())) return;
    PyObject* module_names = PyModule_GetDict(module);
    if (!watch(module_names)) return;

    const unsigned long seen = remembered.changes;
    const bool current = PyDict_GetItemString(names, "Percentages") == module.get() &&
                         PyDict_GetItemString(module_names, "spin_wheel") == function.get();
    if (!current || remembered.changes != seen) return;

    // The references replaced here are released only after `valid` is set,
    // so a finalizer that changes a namespace still clears it.
    OwnedRef old_module = std::exchange(remembered.module, std::move(module));
    OwnedRef old_function = std::exchange(remembered.function, function);
    remembered.valid = true;
}

}  // namespace

OwnedRef spin_wheel() {
    if (remembered.valid && Py_TYPE(remembered.module.get()) == &PyModule_Type) {
        // Our own reference for the call: the wheel may change the namespace
        // and a nested spin may then replace the remembered function.
        OwnedRef function = remembered.function;
        // With the argument tuple at hand, a callable without a vectorcall
        // entry (a C iterator's __next__, say) is called directly.
        return glue::require(PyObject_Call(function, remembered.no_arguments, nullptr));
    }
    OwnedRef function = host_function("Percentages", "spin_wheel");
    remember_wheel(function);
    return glue::call(function);
}

OwnedRef new_live_graph(PyObject* title, PyObject* strategy_name, PyObject* icon_path, PyObject* initial_balance) {
    return glue::call(host_function("Live_Graph", "LiveGraph"), title, strategy_name, icon_path, initial_balance);
}

OwnedRef send_email(std::initializer_list<PyObject*> report, PyObject* from_addr) {
    OwnedRef send = host_function("Rotamat", "send_email");
    OwnedRef kwnames = glue::require(Py_BuildValue("(s)", "from_addr"));
    return glue::call_with_keywords(send, report, {from_addr}, kwnames);
}

OwnedRef pause(double seconds) {
    return glue::call(host_function("time", "sleep"), glue::new_float(seconds));
}

OwnedRef pause(int seconds) {
    return glue::call(host_function("time", "sleep"), glue::new_int(seconds));
}

OwnedRef screen_size() {
    return glue::call(host_function("pyautogui", "size"));
}

}  // namespace host
