#include "glue/refs.hpp"

#include "glue/never_destroyed.hpp"

#include <exception>
#include <new>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace glue {

namespace {

// Process-wide: only a thread that holds the interpreter touches it.
NeverDestroyed<std::vector<PyObject*>> waiting_list;
std::vector<PyObject*>& waiting = waiting_list.get();

}  // namespace

bool releases_waiting = false;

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
        waiting.push_back(obj);
        releases_waiting = true;
    } catch (const std::bad_alloc&) {
        // No memory to remember it: the object is leaked, never freed twice.
    }
}

void release_waiting() {
    // One at a time: a release may run code that puts off more of them.
    while (!waiting.empty()) {
        PyObject* obj = waiting.back();
        waiting.pop_back();
        releases_waiting = !waiting.empty();
        Py_DECREF(obj);
    }
}

}  // namespace glue
