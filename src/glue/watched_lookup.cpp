#include "glue/watched_lookup.hpp"

#include "glue/calls.hpp"
#include "glue/iteration.hpp"

namespace glue {

namespace watch_detail {
std::uint64_t dict_changes = 0;
}  // namespace watch_detail

namespace {

using watch_detail::dict_changes;

// One dict watcher for the whole process (an interpreter has only a few).
int watcher_id = -1;
bool watcher_tried = false;

// Watched dicts that held only exact str keys when last read through, by
// address (never dereferenced): a lookup of an interned str key in such a
// dict runs no code, so answering it from memory is the same as making it.
// A dict leaves the table when it gets any other key, is filled from
// another dict or is freed; the table is small, the oldest entry making room.
constexpr int kStrKeyed = 8;
PyObject* str_keyed[kStrKeyed] = {};
int next_str_keyed = 0;

void forget_str_keyed(PyObject* dict) noexcept {
    for (PyObject*& known : str_keyed) {
        if (known == dict) known = nullptr;
    }
}

bool only_str_keys(PyObject* dict) {
    for (PyObject* known : str_keyed) {
        if (known == dict) return true;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {  // runs no code
        if (!PyUnicode_CheckExact(key)) return false;
    }
    str_keyed[next_str_keyed] = dict;
    next_str_keyed = (next_str_keyed + 1) % kStrKeyed;
    return true;
}

// The keys that remembered lookups read (interned names that live as long
// as the process): a change of one exact str key among the others leaves
// every lookup's answer as it was.
constexpr int kMostKeys = 8;
PyObject* keys_read[kMostKeys] = {};
int keys_listed = 0;

// False when the table is full: nothing is remembered then.
bool note_key_read(PyObject* key) noexcept {
    for (int i = 0; i < keys_listed; ++i) {
        if (keys_read[i] == key) return true;
    }
    if (keys_listed == kMostKeys) return false;
    keys_read[keys_listed++] = key;
    return true;
}

// Whether a change of `key` may change what a lookup reads. An exact str
// compares with the keys read by its contents (pure C: no code of the
// host's); a key of any other type may equal one of them.
bool key_may_matter(PyObject* key) noexcept {
    if (key == nullptr || !PyUnicode_CheckExact(key)) return true;
    for (int i = 0; i < keys_listed; ++i) {
        PyObject* read = keys_read[i];
        if (key == read) return true;
        if (PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(read) && PyUnicode_Compare(key, read) == 0) return true;
    }
    return false;
}

// The watcher runs before its dict changes, with the change half made: it
// must not release, look up, keep or call anything. It counts the change
// unless it is one of an exact str key that no lookup reads, and reads the
// type of an added key.
int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    if (event == PyDict_EVENT_DEALLOCATED || event == PyDict_EVENT_CLONED ||
        (event == PyDict_EVENT_ADDED && (key == nullptr || !PyUnicode_CheckExact(key)))) {
        forget_str_keyed(dict);
    }
    const bool one_key = event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED || event == PyDict_EVENT_DELETED;
    if (!one_key || key_may_matter(key)) ++dict_changes;
    return 0;
}

bool watcher_ready() {
    if (!watcher_tried) {
        watcher_tried = true;
        watcher_id = PyDict_AddWatcher(on_change);
        if (watcher_id < 0) PyErr_Clear();  // no watcher slot left: never remember
    }
    return watcher_id >= 0;
}

// Fails only for an object that is not a dict: then nothing is remembered.
bool watch(PyObject* dict) {
    if (PyDict_Watch(watcher_id, dict) == 0) return true;
    PyErr_Clear();
    return false;
}

// Whether ModuleType (or object) defines `attribute`: its lookup would then
// find the type's attribute before the module's dict. Both types are
// immutable, so the answer for one interned name is worked out once.
bool type_defines(PyObject* attribute) {
    static PyObject* known = nullptr;
    static bool defines = true;
    if (attribute == known) return defines;
    bool found_any = false;
    for (PyTypeObject* type : {&PyModule_Type, &PyBaseObject_Type}) {
        OwnedRef type_dict = OwnedRef::steal(PyType_GetDict(type));
        const int found = type_dict ? PyDict_Contains(type_dict.get(), attribute) : -1;
        if (found < 0) {
            PyErr_Clear();
            return true;  // not known: not remembered this time
        }
        found_any = found_any || found == 1;
    }
    known = attribute;
    defines = found_any;
    return defines;
}

}  // namespace

void WatchedLookup::start(PyObject* namespace_dict, PyObject* key) {
    // Back on the ordinary path: the value of the last plain lookup goes now,
    // before the counter is read, so that its release may change any dict.
    OwnedRef previous = std::move(value_);
    previous.reset_holding_interpreter();
    namespace_ = namespace_dict;
    namespace_watched_ = watcher_ready() && note_key_read(key) && watch(namespace_dict);
    started_ = dict_changes;
}

OwnedRef WatchedLookup::attribute(PyObject* holder, bool in_namespace, PyObject* attribute, SourceLocation where) {
    if (!namespace_watched_ || !in_namespace || !PyModule_CheckExact(holder) || type_defines(attribute) ||
        !note_key_read(attribute)) {
        return get_attr(Ref::borrow(holder), Ref::borrow(attribute), where);
    }
    PyObject* holder_dict = PyModule_GetDict(holder);
    if (holder_dict == nullptr || !watch(holder_dict))
        return get_attr(Ref::borrow(holder), Ref::borrow(attribute), where);
    // The lookup Python's own makes for a module: its dict, and the module's
    // __getattr__ (or the AttributeError) only when the dict lacks the name.
    OwnedRef value = dict_get(Ref::borrow(holder_dict), Ref::borrow(attribute), where);
    if (!value) return get_attr(Ref::borrow(holder), Ref::borrow(attribute), where);
    // The namespace was watched before the holder was found in it, the
    // holder's dict before the value was read: no change counted since means
    // both still bind what was found. Remembered only where the lookups it
    // saves run no code of the host's (a key's __eq__).
    if (dict_changes == started_ && only_str_keys(holder_dict) && only_str_keys(namespace_)) {
        value_ = value;
        holder_ = holder;
        seen_ = started_;
    }
    return value;
}

}  // namespace glue
