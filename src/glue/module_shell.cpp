#include "glue/module_shell.hpp"

#include "glue/calls.hpp"
#include "glue/interned.hpp"

#include <cstdio>
#include <cstring>

namespace glue {

void shell_fill_definition(ModuleShell& shell, PyObject* (*create)(PyObject*, PyModuleDef*), int (*exec)(PyObject*)) {
    shell.slots[0] = {Py_mod_create, reinterpret_cast<void*>(create)};
    shell.slots[1] = {Py_mod_exec, reinterpret_cast<void*>(exec)};
    // Our own create step decides which interpreter may load the module, with
    // our own message; the import system should not refuse it first.
    shell.slots[2] = {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED};
    shell.slots[3] = {0, nullptr};
    shell.def = PyModuleDef{
        PyModuleDef_HEAD_INIT,
        shell.name,
        nullptr,  // no documentation text
        0,        // no per-module state: one set of process-wide variables
        nullptr,  // the functions are created by the execute step
        shell.slots,
        nullptr,
        nullptr,
        nullptr,
    };
}

namespace {

// Copies spec.<from> to module.<to>; a missing attribute is skipped, and so
// is None where it is not allowed.
void copy_spec_attr(PyObject* spec, PyObject* module, const char* from, const char* to, bool allow_none) {
    PyObject* value = PyObject_GetAttrString(spec, from);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
        return;
    }
    OwnedRef owned = OwnedRef::steal(value);
    if (value == Py_None && !allow_none) return;
    check(PyObject_SetAttrString(module, to, value));
}

// The running interpreter's version as "major.minor": the leading digits of
// its version text with at most one dot, at most four characters.
void runtime_version(char out[5]) {
    const char* text = Py_GetVersion();
    bool seen_dot = false;
    int i = 0;
    for (; i < 4; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (seen_dot) break;
            seen_dot = true;
        } else if (c < '0' || c > '9') {
            break;
        }
        out[i] = c;
    }
    out[i] = '\0';
}

}  // namespace

PyObject* shell_create(ModuleShell& shell, PyObject* spec) {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1 && PyErr_Occurred()) return nullptr;
    if (!shell.has_interpreter) {
        shell.has_interpreter = true;
        shell.interpreter_id = current;
    } else if (shell.interpreter_id != current) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (shell.module != nullptr) return Py_NewRef(shell.module);

    if (!thread_state_ready()) {
        PyErr_NoMemory();
        return nullptr;
    }
    PyObject* created = nullptr;
    try {
        OwnedRef name = require(PyObject_GetAttrString(spec, "name"));
        OwnedRef module = require(PyModule_NewObject(name.get()));
        copy_spec_attr(spec, module.get(), "loader", "__loader__", true);
        copy_spec_attr(spec, module.get(), "origin", "__file__", true);
        copy_spec_attr(spec, module.get(), "parent", "__package__", true);
        copy_spec_attr(spec, module.get(), "submodule_search_locations", "__path__", false);
        created = module.release();
    } catch (const PythonError&) {
        // The error stays pending for the import.
    }
    // Releases put off while the error unwound are made once it is over, as
    // every exported function's boundary makes them.
    if (releases_waiting) release_waiting();
    return created;
}

int shell_exec(ModuleShell& shell, PyObject* module) {
    if (shell.module != nullptr) {
        if (shell.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     shell.name);
        return -1;
    }

    char compiled[16];
    std::snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    char running[5];
    runtime_version(running);
    if (std::strcmp(compiled, running) != 0) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "compiletime version %s of module '%.100s' does not match runtime version %s", compiled,
                      shell.name, running);
        // Raised as an error where warnings are errors: nothing recorded yet.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) return -1;
    }

    shell.module = Py_NewRef(module);
    try {
        OwnedRef builtins = require(PyImport_ImportModule("builtins"));
        check(PyObject_SetAttrString(module, "__builtins__", builtins.get()));
        shell.builtins = Py_NewRef(PyModule_GetDict(builtins.get()));
        make_names();
        shell.startup(module);
        return 0;
    } catch (...) {
        // The unwind that ends a thread at program exit passes on from here
        // (the module stays recorded: the process is ending).
        set_error_from_current_exception(shell.init_entry);
    }
    if (releases_waiting) release_waiting();
    // Back to "not created": the next import runs the whole start-up again.
    Py_CLEAR(shell.builtins);
    Py_CLEAR(shell.module);
    return -1;
}

PyObject* shell_namespace(const ModuleShell& shell) {
    if (shell.module == nullptr) {
        raise(PyExc_RuntimeError, "the module's start-up did not complete");
    }
    return PyModule_GetDict(shell.module);
}

PyObject* shell_builtins(const ModuleShell& shell) {
    if (shell.builtins == nullptr) {
        raise(PyExc_RuntimeError, "the module's start-up did not complete");
    }
    return shell.builtins;
}

OwnedRef lookup_global(const ModuleShell& shell, const Name& key, glue::SourceLocation where) {
    PyObject* value = PyDict_GetItemWithError(shell_namespace(shell), key);
    if (value != nullptr) return OwnedRef::new_reference(value);
    if (PyErr_Occurred()) throw_pending(where);
    value = PyDict_GetItemWithError(shell_builtins(shell), key);
    if (value != nullptr) return OwnedRef::new_reference(value);
    if (PyErr_Occurred()) throw_pending(where);
    raise_format(PyExc_NameError, Format("name '%U' is not defined", where), key.get());
}

void import_module_as(PyObject* module, const char* name, const char* bind_as, SourceLocation where) {
    OwnedRef imported = require(PyImport_ImportModule(name), where);
    check(PyObject_SetAttrString(module, bind_as, imported.get()), where);
}

namespace {

OwnedRef import_with_fromlist(const char* from, std::initializer_list<const char*> names, SourceLocation where) {
    OwnedRef fromlist = require(PyTuple_New(static_cast<Py_ssize_t>(names.size())), where);
    Py_ssize_t i = 0;
    for (const char* name : names) PyTuple_SET_ITEM(fromlist.get(), i++, new_str(name).release());
    OwnedRef module_name = new_str(from);
    return require(PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, fromlist.get(), 0), where);
}

OwnedRef import_from(PyObject* source, const char* attr, SourceLocation where) {
    PyObject* value = PyObject_GetAttrString(source, attr);
    if (value != nullptr) return OwnedRef::steal(value);
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        OwnedRef name = new_str(attr);
        raise_format(PyExc_ImportError, Format("cannot import name %S", where), name.get());
    }
    throw_pending(where);
}

}  // namespace

void import_names_from(PyObject* module, const char* from, std::initializer_list<const char*> names,
                       SourceLocation where) {
    OwnedRef source = import_with_fromlist(from, names, where);
    for (const char* name : names) {
        OwnedRef value = import_from(source.get(), name, where);
        check(PyObject_SetAttrString(module, name, value.get()), where);
    }
}

void bind_function(PyObject* module, const char* module_name, PyMethodDef* def) {
    OwnedRef name = new_str(module_name);
    OwnedRef function = require(PyCFunction_NewEx(def, nullptr, name.get()));
    check(PyObject_SetAttrString(module, def->ml_name, function.get()));
}

}  // namespace glue
