// A lookup that must see the latest binding at every use, answered from
// memory while nothing that it reads has changed.
#pragma once

#include "glue/refs.hpp"

#include <vector>

namespace glue {

// `holder.attribute`, where `holder` is what a namespace binds under a key:
// remembered only while
//   - the namespace dict and the holder's dict are unchanged (a dict watcher
//     forgets every remembered lookup on any change to a watched dict),
//   - the holder is an exact module object (its attribute lookup then reads
//     its dict, ModuleType having no attribute of that name) and still is
//     (a module's __class__ can be reassigned without touching its dict).
// The caller looks the value up the plain way whenever `remembered` gives
// nothing, and offers the result back with `remember`.
class WatchedLookup {
public:
    WatchedLookup() = default;
    WatchedLookup(const WatchedLookup&) = delete;
    WatchedLookup& operator=(const WatchedLookup&) = delete;

    // The remembered value (borrowed), or nullptr.
    PyObject* remembered() const noexcept {
        return valid_ && Py_IS_TYPE(holder_.get(), &PyModule_Type) ? value_.get() : nullptr;
    }

    // Remembers `value`, just found as `namespace_dict[key].attribute` with
    // `holder` bound under `key`, if the holder is an exact module and both
    // dicts can be watched. Never fails: when it cannot remember, the next use
    // looks up again. Lookups with interned keys in dicts that hold only str
    // keys run no user code.
    void remember(PyObject* namespace_dict, PyObject* key, PyObject* holder, PyObject* attribute, PyObject* value);

    // Forgets every remembered lookup (a watched dict has changed).
    static void forget_all() noexcept;

    // Keeps the remembered value alive while a call made with it runs,
    // without a reference per call: the call may change a watched dict, and
    // a nested use may then remember another value; the one replaced is
    // released only when the outermost hold ends.
    class Hold {
    public:
        explicit Hold(WatchedLookup& lookup) noexcept : lookup_(lookup) { ++lookup_.holds_; }
        // Releasing a replaced value may run Python code (a __del__).
        ~Hold() noexcept(false) {
            if (--lookup_.holds_ == 0 && !lookup_.retired_.empty()) {
                std::vector<OwnedRef> retired = std::move(lookup_.retired_);
                lookup_.retired_.clear();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        WatchedLookup& lookup_;
    };

private:

    bool valid_ = false;
    WatchedLookup* next_ = nullptr;  // every lookup that has remembered once
    bool listed_ = false;
    OwnedRef holder_;
    OwnedRef value_;
    int holds_ = 0;
    std::vector<OwnedRef> retired_;  // replaced while held
};

}  // namespace glue
