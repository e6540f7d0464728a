// Owned and borrowed references as types, so that reference counting is
// visible in the type of every handle instead of in scattered Py_DECREFs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace glue {

// Whether this thread holds the interpreter, so that it may change reference
// counts: it has a current thread state. A daemon thread that the interpreter
// ends during exit unwinds through our code without one. While the
// interpreter is finalising, only the thread doing so has one: every other
// thread is stopped before it gets its thread state back.
inline bool holds_interpreter() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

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
    OwnedRef& operator=(OwnedRef other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    // A thread that does not hold the interpreter leaks the reference (it
    // only happens while the process ends): releasing it without the lock
    // could crash. Releasing an immortal object (a small int, None, a bool)
    // changes nothing and needs no check. Releasing may run Python code (a
    // __del__), and the interpreter may end this thread by unwinding from
    // there, so this is not noexcept.
    ~OwnedRef() noexcept(false) {
        if (obj_ != nullptr && !_Py_IsImmortal(obj_) && holds_interpreter()) Py_DECREF(obj_);
    }

    PyObject* get() const noexcept { return obj_; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    operator PyObject*() const noexcept { return obj_; }

private:
    explicit OwnedRef(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// A reference someone else keeps alive for as long as we use it.
class BorrowedRef {
public:
    BorrowedRef(PyObject* obj = nullptr) noexcept : obj_(obj) {}
    BorrowedRef(const OwnedRef& owned) noexcept : obj_(owned.get()) {}
    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    operator PyObject*() const noexcept { return obj_; }

private:
    PyObject* obj_;
};

}  // namespace glue
