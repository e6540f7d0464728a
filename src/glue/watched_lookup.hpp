// A lookup that must see the latest binding at every use, answered from
// memory while nothing that it read has changed.
#pragma once

#include "glue/errors.hpp"
#include "glue/refs.hpp"

#include <cstdint>

namespace glue {

namespace watch_detail {
// Changes seen to any watched dict (an event of the dict watcher), counted
// before each change is made. Read and written only by a thread that holds
// the interpreter.
extern std::uint64_t dict_changes;
}  // namespace watch_detail

// `holder.attribute`, where `holder` is what a namespace binds under a key,
// remembered by one call of ours for its own length: an object of the call
// (a local), so each call holds its own reference to the value it remembers,
// whatever other threads or nested calls do meanwhile.
//
// A value is remembered only when the holder is an exact module object (its
// attribute lookup then reads its dict, ModuleType having no attribute of
// that name), both dicts are watched and hold only exact str keys (so the
// lookups it saves would have run no code); it is answered while no watched
// dict has changed since (the dict watcher only counts changes, but for
// those of an exact str key that no lookup reads: it releases nothing, looks
// nothing up, keeps no reference and runs no Python code) and
// the holder is still an exact module (its __class__ can be reassigned
// without touching a dict). A change under way is always finished before
// control comes back to the call that remembers, since the change is made
// by code that the call itself called.
//
// The value remembered before is let go on the ordinary path: when the next
// plain lookup starts, or when the call ends (the local's handle, released
// later if an error is unwinding).
class WatchedLookup {
public:
    WatchedLookup() = default;
    WatchedLookup(const WatchedLookup&) = delete;
    WatchedLookup& operator=(const WatchedLookup&) = delete;

    // The remembered value (held by this lookup), or nullptr when a plain
    // lookup is needed.
    PyObject* remembered() const noexcept {
        return value_ && seen_ == watch_detail::dict_changes && Py_IS_TYPE(holder_, &PyModule_Type) ? value_.get()
                                                                                                    : nullptr;
    }

    // Starts a plain lookup of `key` in `namespace_dict`: lets go of the
    // value remembered before (which may run Python code) and watches the
    // dict. `key` is an interned name that lives as long as the process.
    void start(PyObject* namespace_dict, PyObject* key);

    // `holder.attribute` as Python's attribute lookup gives it, for the
    // holder the plain lookup just found: `in_namespace` when the namespace
    // passed to `start` binds it (rather than the builtins). Remembered when
    // it can be; errors are those of Python's own lookup. `attribute` is an
    // interned name that lives as long as the process.
    OwnedRef attribute(PyObject* holder, bool in_namespace, PyObject* attribute,
                       SourceLocation where = SourceLocation::current());

private:
    OwnedRef value_;
    PyObject* holder_ = nullptr;     // borrowed, only read while nothing changed (the namespace binds it)
    std::uint64_t seen_ = 0;         // dict_changes when value_ was found
    std::uint64_t started_ = 0;      // dict_changes when the plain lookup started
    PyObject* namespace_ = nullptr;  // borrowed: the namespace of the plain lookup, which outlives it
    bool namespace_watched_ = false;
};

}  // namespace glue
