#include "glue/refs.hpp"

#include <cstddef>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace glue {

namespace {

// Each thread's own list: an object is released on the thread that put its
// release off, as Python would have released it there (a Tk root, say, must
// be finalised on the thread that made it, or Tcl ends the process). Made
// at the first release put off and freed once emptied, so that a thread
// keeps nothing; a plain pointer, which needs no destructor at thread exit.
thread_local std::vector<PyObject*>* waiting = nullptr;

}  // namespace

std::size_t releases_waiting = 0;

#if defined(__GLIBCXX__)
// libstdc++'s std::uncaught_exceptions() needs a newer libstdc++ (GCC 6) than
// a manylinux2014 wheel may assume; the count it returns is the C++ ABI's
// per-thread exception globals, laid out as the ABI fixes them, which every
// libstdc++ gives through __cxa_get_globals.
namespace {
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};
}  // namespace

bool exception_unwinding() noexcept {
    return reinterpret_cast<const ExceptionGlobals*>(abi::__cxa_get_globals())->uncaught_exceptions > 0;
}
#else
bool exception_unwinding() noexcept { return std::uncaught_exceptions() > 0; }
#endif

void release_later(PyObject* obj) noexcept {
    try {
        if (waiting == nullptr) waiting = new std::vector<PyObject*>();
        waiting->push_back(obj);
        ++releases_waiting;
    } catch (const std::bad_alloc&) {
        // No memory to remember it: the object is leaked, never freed twice.
    }
}

void release_waiting() {
    // One at a time, the list read afresh each time: a release may run code
    // that puts off more of them, or that calls one of our functions whose
    // boundary empties and frees the list.
    while (waiting != nullptr && !waiting->empty()) {
        PyObject* obj = waiting->back();
        waiting->pop_back();
        --releases_waiting;
        Py_DECREF(obj);
    }
    delete std::exchange(waiting, nullptr);
}

}  // namespace glue
