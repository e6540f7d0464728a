// References to Python objects, as two types whose conversions keep the
// rules every file outside the glue follows with them:
//
// - A parameter is a `Ref`, a borrowed reference: the caller keeps the
//   object alive for the whole call (an exported function's arguments are
//   held by its entry for the call).
// - A result is an owned handle, `OwnedRef`: every C API call that returns a
//   new reference goes straight into one (`require(...)`), and the handle
//   releases it. Nothing outside the glue calls Py_DECREF by hand.
// - An `OwnedRef` lends itself as a `Ref` implicitly, for a call while the
//   handle lives; a `Ref` is never kept from a temporary handle (Clang warns),
//   and becomes owned only by asking (`.owned()`).
// - A raw `PyObject*` from the C API is never a `Ref` by accident: it is
//   borrowed by name (`Ref::borrow`), where the code says why it stays alive.
//   A borrowed reference that code run meanwhile could free (an item of a
//   list the host can change, a value of a dict) is made owned first.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <exception>
#include <utility>

namespace glue {

// Whether this thread holds the interpreter, so that it may change reference
// counts: it has a current thread state. A daemon thread that the interpreter
// ends during exit unwinds through our code without one. While the
// interpreter is finalising, only the thread doing so has one: every other
// thread is stopped before it gets its thread state back.
// 3.12 has no public call that reads the current thread state without
// failing when there is none; the thread state's dict is null exactly then
// (made once per thread on first use, and null as well if that allocation
// fails, when the reference is leaked rather than risked). It is as cheap as
// the plain read, which matters: every handle released asks.
inline bool holds_interpreter() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return PyThreadState_GetDict() != nullptr;
#endif
}

// Makes sure that `holds_interpreter` can answer without allocating: on 3.12
// the thread state's dict is made on its first use, and a failure to make it
// clears any pending error, which must not happen inside a destructor run by
// an unwind. Called on the ordinary path as each exported function is
// entered; false only when the dict cannot be made (out of memory).
inline bool thread_state_ready() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return true;
#else
    return PyThreadState_GetDict() != nullptr;
#endif
}

// Releases put off while an exception unwinds through our code. Releasing
// the last reference runs Python code (a __del__, a weak reference's
// callback), and that code may give up the interpreter's lock; during program
// exit the interpreter then ends the thread by unwinding it, and an unwind
// that starts inside a destructor already run by an unwind ends the process.
// So a last reference let go during an unwind is kept here, and released by
// the next exported function's boundary once the unwind is over (a Python
// frame's locals likewise live on in the traceback until the error is dealt
// with). Each thread keeps its own: the releases are made on the thread that
// put them off. Only touched by a thread that holds the interpreter.
void release_later(PyObject* obj) noexcept;
// Whether an exception is unwinding through this thread's frames, as
// std::uncaught_exceptions() > 0 says.
bool exception_unwinding() noexcept;
// How many releases wait, on all threads together: read by every boundary,
// so a plain count (changed only under the interpreter's lock).
extern std::size_t releases_waiting;
// Releases what waits on this thread; may run Python code.
void release_waiting();

// A reference we hold: released when the handle goes away.
class OwnedRef {
public:
    OwnedRef() noexcept = default;
    OwnedRef(std::nullptr_t) noexcept {}

    // Takes over a new reference (the result of a C API call that returns one).
    static OwnedRef steal(PyObject* obj) noexcept { return OwnedRef(obj); }
    // Takes a new reference to an object someone else holds.
    static OwnedRef new_reference(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return OwnedRef(obj);
    }

    OwnedRef(const OwnedRef& other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
    OwnedRef(OwnedRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    // Releases the reference it held, which may run Python code (see the
    // destructor), so this is not noexcept either.
    OwnedRef& operator=(OwnedRef other) noexcept(false) {
        std::swap(obj_, other.obj_);
        return *this;
    }
    // A thread that does not hold the interpreter leaks the reference (it
    // only happens while the process ends): releasing it without the lock
    // could crash. Releasing the last reference may run Python code (a
    // __del__), and the interpreter may end this thread by unwinding from
    // there, so this is not noexcept; during an unwind that release is put
    // off (see release_later).
    ~OwnedRef() noexcept(false) {
        if (obj_ == nullptr || !holds_interpreter()) return;
        if (Py_REFCNT(obj_) == 1 && exception_unwinding()) {
            release_later(obj_);
            return;
        }
        Py_DECREF(obj_);
    }

    PyObject* get() const noexcept { return obj_; }
    // Releases the reference now, on a path where this thread is known to
    // hold the interpreter and no error is unwinding: right after a call into
    // Python returned normally. It skips the thread-state check that the
    // destructor makes, which a loop of millions of calls would pay each time.
    void reset_holding_interpreter() {
        if (PyObject* obj = std::exchange(obj_, nullptr)) Py_DECREF(obj);
    }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit OwnedRef(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// Marks a parameter whose referent the result borrows, so that the compiler
// warns where a borrowed reference outlives it (a `Ref` kept from a
// temporary handle). Clang and MSVC check it; elsewhere it is empty.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define GLUE_LIFETIMEBOUND [[clang::lifetimebound]]
#elif __has_cpp_attribute(msvc::lifetimebound)
#define GLUE_LIFETIMEBOUND [[msvc::lifetimebound]]
#endif
#endif
#ifndef GLUE_LIFETIMEBOUND
#define GLUE_LIFETIMEBOUND
#endif

// A borrowed reference: someone else keeps the object alive while it is in
// use. It costs what a pointer costs, and never changes a reference count.
class Ref {
public:
    // Lends a handle's object, for as long as the handle holds it (as a
    // parameter, a temporary handle lives until the call returns).
    Ref(const OwnedRef& owner GLUE_LIFETIMEBOUND) noexcept  // NOLINT(google-explicit-constructor)
        : obj_(owner.get()) {}
    // A reference that the C API lent, or an object kept alive elsewhere;
    // never null.
    static Ref borrow(PyObject* obj) noexcept { return Ref(obj); }

    PyObject* get() const noexcept { return obj_; }
    // A new reference to the object, for keeping it beyond the lender.
    OwnedRef owned() const noexcept { return OwnedRef::new_reference(obj_); }
    friend bool operator==(Ref a, Ref b) noexcept { return a.obj_ == b.obj_; }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_;
};

}  // namespace glue
