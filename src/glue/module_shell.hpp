// The module shell, written once for both modules: two-step initialisation,
// one interpreter and one module object per process, the version warning and
// the start-up traceback entry.
#pragma once

#include "glue/errors.hpp"
#include "glue/interned.hpp"

#include <cstdint>
#include <initializer_list>

namespace glue {

struct ModuleShell {
    const char* name;                   // import name, e.g. "Vesmira"
    const char* init_entry;             // start-up traceback entry, e.g. "init Vesmira"
    void (*startup)(PyObject* module);  // imports and bindings; throws PythonError

    // Process-wide state. The interpreter identity is never reset; the module
    // is forgotten again when its start-up fails.
    bool has_interpreter = false;
    std::int64_t interpreter_id = 0;
    PyObject* module = nullptr;
    // The builtins of the module's functions: the dict of the module's own
    // `__builtins__`, taken when the functions are made (as a function
    // defined in Python keeps the builtins of the module that defines it).
    PyObject* builtins = nullptr;

    PyModuleDef def{};
    PyModuleDef_Slot slots[4]{};
};

PyObject* shell_create(ModuleShell& shell, PyObject* spec);
int shell_exec(ModuleShell& shell, PyObject* module);
void shell_fill_definition(ModuleShell& shell, PyObject* (*create)(PyObject*, PyModuleDef*), int (*exec)(PyObject*));

template <ModuleShell& Shell>
PyObject* shell_create_slot(PyObject* spec, PyModuleDef*) {
    return shell_create(Shell, spec);
}

template <ModuleShell& Shell>
int shell_exec_slot(PyObject* module) {
    return shell_exec(Shell, module);
}

// The body of PyInit_<name>: hands the definition to the interpreter's
// two-step initialisation.
template <ModuleShell& Shell>
PyObject* shell_init() {
    if (Shell.def.m_name == nullptr) {
        shell_fill_definition(Shell, shell_create_slot<Shell>, shell_exec_slot<Shell>);
    }
    return PyModuleDef_Init(&Shell.def);
}

// The module's namespace, for the functions' lookups at each use.
PyObject* shell_namespace(const ModuleShell& shell);

// The module's builtins (a dict), never those of the calling code.
PyObject* shell_builtins(const ModuleShell& shell);

// Looks a name up as Python code of the module would: the module's namespace
// first, then the module's builtins; NameError if neither has it.
OwnedRef lookup_global(const ModuleShell& shell, const Name& key,
                       glue::SourceLocation where = glue::SourceLocation::current());

// `import <module>` by absolute name, binding under `bind_as`.
void import_module_as(PyObject* module, const char* name, const char* bind_as,
                      SourceLocation where = SourceLocation::current());
// `from <module> import <names...>`, binding each under its own name.
void import_names_from(PyObject* module, const char* from, std::initializer_list<const char*> names,
                       SourceLocation where = SourceLocation::current());

// A built-in function object carrying the module's name, bound to no instance.
void bind_function(PyObject* module, const char* module_name, PyMethodDef* def);

}  // namespace glue
