#include "glue/watched_lookup.hpp"

#include <new>
#include <utility>

namespace glue {

namespace {

// One dict watcher for the whole process (an interpreter has only a few).
int watcher_id = -1;
bool watcher_tried = false;
WatchedLookup* listed = nullptr;
unsigned long changes = 0;  // changes seen to any watched dict

// A change to a watched dict that the watcher has seen and that may not have
// been made yet: the dict changes only once every watcher has run. Held, so
// that it can be checked again later.
struct ChangeUnderWay {
    PyDict_WatchEvent event;
    OwnedRef dict;
    OwnedRef key;        // for a change of one key
    OwnedRef new_value;  // for a key added or given a new value
};

// Never destroyed, like the names: a watched dict may change until the end.
std::vector<ChangeUnderWay>& under_way = *new std::vector<ChangeUnderWay>;

// Whether the change can be seen in its dict now. Lookups with a str key
// run no user code unless the dict holds other keys of the same hash.
bool made(const ChangeUnderWay& change) {
    PyObject* dict = change.dict.get();
    switch (change.event) {
        case PyDict_EVENT_ADDED:
        case PyDict_EVENT_MODIFIED: {
            PyObject* found = PyDict_GetItemWithError(dict, change.key.get());
            if (found == nullptr && PyErr_Occurred()) PyErr_Clear();
            return found == change.new_value.get();
        }
        case PyDict_EVENT_DELETED: {
            const int found = PyDict_Contains(dict, change.key.get());
            if (found < 0) PyErr_Clear();
            return found == 0;
        }
        case PyDict_EVENT_CLEARED: return PyDict_GET_SIZE(dict) == 0;
        case PyDict_EVENT_CLONED: return PyDict_GET_SIZE(dict) > 0;
        default: return true;
    }
}

// Drops the changes that have been made. A change that never shows (a later
// watcher changed the same key again) is dropped after a while, so that the
// lookup is not refused for ever; a few are kept at most. Each is released
// on its own, in this function: a container's destructor must not run the
// Python code that a release may run (see OwnedRef).
void drop_made_changes() {
    constexpr std::size_t kMostKept = 16;
    for (std::size_t i = 0; i < under_way.size();) {
        if (made(under_way[i]) || under_way.size() > kMostKept) {
            ChangeUnderWay done = std::move(under_way[i]);
            under_way.erase(under_way.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool change_under_way_to(PyObject* dict) {
    for (const ChangeUnderWay& change : under_way) {
        if (change.dict.get() == dict) return true;
    }
    return false;
}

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

int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* new_value) {
    WatchedLookup::forget_all();
    drop_made_changes();
    if (event != PyDict_EVENT_DEALLOCATED) {
        try {
            under_way.push_back({event, OwnedRef::new_reference(dict), OwnedRef::new_reference(key),
                                 OwnedRef::new_reference(new_value)});
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return -1;  // reported as unraisable; nothing is remembered meanwhile
        }
    }
    return 0;
}

}  // namespace

void WatchedLookup::forget_all() {
    for (WatchedLookup* lookup = listed; lookup != nullptr; lookup = lookup->next_) lookup->let_go();
    ++changes;
}

void WatchedLookup::let_go() {
    valid_ = false;
    if (!value_) return;
    if (holds_ > 0) {
        let_go_.push_back(std::move(value_));
    } else {
        OwnedRef released = std::move(value_);
    }
}

void WatchedLookup::release_let_go() {
    // One at a time, by a handle of this function: a release may run Python
    // code, which the vector's own destructor must not run (see OwnedRef).
    while (!let_go_.empty()) {
        OwnedRef released = std::move(let_go_.back());
        let_go_.pop_back();
    }
}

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

    // Both dicts are watched now: a change made from here on is seen. A
    // change already under way (this lookup runs inside another watcher)
    // would leave the value behind; otherwise it must still be what the
    // lookup gives.
    drop_made_changes();
    if (change_under_way_to(namespace_dict) || change_under_way_to(holder_dict)) return;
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
    // The value replaced here is let go only once `valid_` is set, so a
    // finalizer that changes a watched dict still clears it.
    OwnedRef replaced = std::exchange(value_, OwnedRef::new_reference(value));
    holder_ = holder;
    valid_ = true;
    if (replaced && holds_ > 0) let_go_.push_back(std::move(replaced));
}

}  // namespace glue
