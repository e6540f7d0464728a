// A lookup that must see the latest binding at every use, answered from
// memory while nothing that it reads has changed.
#pragma once

#include "glue/refs.hpp"

namespace glue {

// `holder.attribute`, where `holder` is what a namespace binds under a key:
// remembered only while
//   - the namespace dict and the holder's dict are unchanged (a dict watcher
//     forgets every remembered lookup on any change to a watched dict, its
//     release included),
//   - the holder is an exact module object (its attribute lookup then reads
//     its dict, ModuleType having no attribute of that name) and still is
//     (a module's __class__ can be reassigned without touching its dict).
// The lookup holds no reference of its own: while nothing has changed, the
// namespace holds the holder and the holder's dict holds the value, so the
// host alone decides when they go. A caller that calls the value takes its
// own reference for the call, as Python's caller does.
// The caller looks the value up the plain way whenever `remembered` gives
// nothing, and offers the result back with `remember`.
class WatchedLookup {
public:
    WatchedLookup() = default;
    WatchedLookup(const WatchedLookup&) = delete;
    WatchedLookup& operator=(const WatchedLookup&) = delete;

    // The remembered value (borrowed from the holder's dict), or nullptr.
    PyObject* remembered() const noexcept {
        return valid_ && Py_IS_TYPE(holder_, &PyModule_Type) ? value_ : nullptr;
    }

    // Remembers `value`, just found as `namespace_dict[key].attribute` with
    // `holder` bound under `key`, if the holder is an exact module and both
    // dicts can be watched. Never fails: when it cannot remember, the next use
    // looks up again. Lookups with interned keys in dicts that hold only str
    // keys run no user code.
    void remember(PyObject* namespace_dict, PyObject* key, PyObject* holder, PyObject* attribute, PyObject* value);

    // Forgets every remembered lookup (a watched dict has changed).
    static void forget_all() noexcept;

private:
    bool valid_ = false;
    WatchedLookup* next_ = nullptr;  // every lookup that has remembered once
    bool listed_ = false;
    PyObject* holder_ = nullptr;  // borrowed, only read while valid_
    PyObject* value_ = nullptr;   // borrowed, likewise
};

}  // namespace glue
