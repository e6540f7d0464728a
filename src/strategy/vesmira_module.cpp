// The Vesmira module: its start-up imports and its exported-function table.
#include "strategy/vesmira.hpp"

#include "host_interface/host_calls.hpp"
#include "strategy/money.hpp"

namespace vesmira {

namespace {

using glue::import_module_as;
using glue::import_names_from;
// Expanded from the same list that declares the functions in vesmira.hpp, so a name added there is
// declared and bound together, in list order, and needs its own definition to link.
glue::ExportedFunction* const kFunctions[] = {VESMIRA_EXPORTED_FUNCTIONS(GLUE_FUNCTION_ENTRY)};

// Start-up (the module shell has made the names): the imports in order; a
// failure stops the start-up where it happens.
void startup(PyObject* module) {
    host::attach(shell);
    find_round_in(glue::shell_builtins(shell), globals().round);

    import_module_as(module, "Rotamat", "Rotamat");
    import_module_as(module, "time", "time");
    // Binds the class datetime rather than the module of the same name, so lookups through
    // global() find the class.
    import_names_from(module, "datetime", {"datetime"});
    import_module_as(module, "os", "os");
    import_module_as(module, "Percentages", "Percentages");
    import_module_as(module, "tkinter", "tk");
    import_names_from(module, "tkinter", {"messagebox"});
    import_module_as(module, "imageio.v3", "iio");
    import_module_as(module, "math", "math");
    import_module_as(module, "pyautogui", "pyautogui");
    import_module_as(module, "json", "json");
    import_names_from(module, "pynput.mouse", {"Button", "Controller", "Listener"});
    import_names_from(module, "PIL", {"Image", "ImageTk"});
    import_module_as(module, "numpy", "np");
    import_module_as(module, "Live_Graph", "Live_Graph");
    import_module_as(module, "re", "re");
    import_names_from(module, "decimal", {"Decimal"});
    import_names_from(module, "collections", {"Counter"});
    import_module_as(module, "threading", "threading");
    import_module_as(module, "random", "random");
    import_names_from(module, "tkinter", {"simpledialog"});

    // Binding comes after the imports, so a failed import leaves no function bound.
    for (glue::ExportedFunction* function : kFunctions) glue::bind_function(module, kModuleName, &function->def);
}

}  // namespace

// Needs static storage because PyInit_Vesmira passes it as a template argument; startup reaches it
// earlier through the extern declaration in the header.
glue::ModuleShell shell{kModuleName, "init Vesmira", startup};

}  // namespace vesmira

// Python finds this symbol as PyInit_ plus the module's name, so it must change together with
// kModuleName.
PyMODINIT_FUNC PyInit_Vesmira() { return glue::shell_init<vesmira::shell>(); }
