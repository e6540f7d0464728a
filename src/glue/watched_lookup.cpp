#include "glue/watched_lookup.hpp"

namespace glue {

namespace {

// One dict watcher for the whole process (an interpreter has only a few).
int watcher_id = -1;
bool watcher_tried = false;
WatchedLookup* listed = nullptr;
unsigned long changes = 0;  // changes seen to any watched dict

bool watch(PyObject* dict) {
    if (PyDict_Watch(watcher_id, dict) == 0) return true;
    PyErr_Clear();
    return false;
}

// A name that ModuleType (or object) defines would be found on the type
// before the module's dict.
bool type_defines(PyObject* attribute) {
    for (PyTypeObject* type : {&PyModule_Type, &PyBaseObject_Type}) {
        OwnedRef type_dict = OwnedRef::steal(PyType_GetDict(type));
        const int found = PyDict_Contains(type_dict.get(), attribute);
        if (found != 0) {
            if (found < 0) PyErr_Clear();
            return true;
        }
    }
    return false;
}

}  // namespace

void WatchedLookup::forget_all() noexcept {
    for (WatchedLookup* lookup = listed; lookup != nullptr; lookup = lookup->next_) lookup->valid_ = false;
    ++changes;
}

namespace {

int on_change(PyDict_WatchEvent /*event*/, PyObject* /*dict*/, PyObject* /*key*/, PyObject* /*new_value*/) {
    WatchedLookup::forget_all();
    return 0;
}

}  // namespace

void WatchedLookup::remember(PyObject* namespace_dict, PyObject* key, PyObject* holder, PyObject* attribute,
                             PyObject* value) {
    if (!PyModule_CheckExact(holder)) return;
    if (!watcher_tried) {
        watcher_tried = true;
        watcher_id = PyDict_AddWatcher(on_change);
        if (watcher_id < 0) PyErr_Clear();  // no watcher left: never remember
    }
    if (watcher_id < 0 || type_defines(attribute)) return;
    PyObject* holder_dict = PyModule_GetDict(holder);
    if (!watch(namespace_dict) || !watch(holder_dict)) return;

    // Both dicts are watched now: a change made from here on is seen. The
    // value must still be what the lookup gives.
    const unsigned long seen = changes;
    const bool current = PyDict_GetItemWithError(namespace_dict, key) == holder &&
                         PyDict_GetItemWithError(holder_dict, attribute) == value;
    if (PyErr_Occurred()) PyErr_Clear();
    if (!current || changes != seen) return;

    if (!listed_) {
        listed_ = true;
        next_ = listed;
        listed = this;
    }
    holder_ = holder;
    value_ = value;
    valid_ = true;
}

}  // namespace glue
