// A lookup that must see the latest binding at every use, answered from
// memory while nothing that it reads has changed.
#pragma once

#include "glue/refs.hpp"

#include <vector>

namespace glue {

// `holder.attribute`, where `holder` is what a namespace binds under a key:
// remembered only while
//   - the namespace dict and the holder's dict are unchanged (a dict watcher
//     forgets every remembered lookup on any change to a watched dict, its
//     release included),
//   - the holder is an exact module object (its attribute lookup then reads
//     its dict, ModuleType having no attribute of that name) and still is
//     (a module's __class__ can be reassigned without touching its dict).
// A dict watcher runs before its dict changes, and a watcher run after ours
// may look the value up again meanwhile: a lookup is never remembered while
// a change to one of the two dicts is under way.
// The lookup holds the value it remembers; the watcher lets go of it, at once
// or, while a call made with it runs (see Hold), when the call returns.
// The caller looks the value up the plain way whenever `remembered` gives
// nothing, and offers the result back with `remember`.
class WatchedLookup {
public:
    WatchedLookup() = default;
    WatchedLookup(const WatchedLookup&) = delete;
    WatchedLookup& operator=(const WatchedLookup&) = delete;

    // The remembered value (held by the lookup), or nullptr.
    PyObject* remembered() const noexcept {
        return valid_ && Py_IS_TYPE(holder_, &PyModule_Type) ? value_.get() : nullptr;
    }

    // Remembers `value`, just found as `namespace_dict[key].attribute` with
    // `holder` bound under `key`, if the holder is an exact module and both
    // dicts can be watched. Never fails: when it cannot remember, the next use
    // looks up again. Lookups with interned keys in dicts that hold only str
    // keys run no user code.
    void remember(PyObject* namespace_dict, PyObject* key, PyObject* holder, PyObject* attribute, PyObject* value);

    // Forgets every remembered lookup (a watched dict is about to change).
    static void forget_all();

    // Keeps the remembered value alive while a call made with it runs,
    // without a reference per call: the call may change a watched dict, and
    // the value let go meanwhile is released when the outermost hold ends.
    class Hold {
    public:
        explicit Hold(WatchedLookup& lookup) noexcept : lookup_(lookup) { ++lookup_.holds_; }
        ~Hold() noexcept(false) {
            if (--lookup_.holds_ == 0 && !lookup_.let_go_.empty()) lookup_.release_let_go();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        WatchedLookup& lookup_;
    };

private:
    // Lets go of the remembered value: released now unless a call made with
    // it still runs.
    void let_go();
    // Releases what was let go while held; may run Python code.
    void release_let_go();

    bool valid_ = false;
    WatchedLookup* next_ = nullptr;  // every lookup that has remembered once
    bool listed_ = false;
    PyObject* holder_ = nullptr;  // borrowed, only read while valid_ (the namespace holds it)
    OwnedRef value_;
    int holds_ = 0;
    std::vector<OwnedRef> let_go_;  // let go while held
};

}  // namespace glue
