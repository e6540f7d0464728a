#include "glue/refs.hpp"

#include <new>
#include <vector>

namespace glue {

namespace {

// Process-wide: only a thread that holds the interpreter touches it. Never
// destroyed (a daemon thread may still add to it while the process ends).
std::vector<PyObject*>& waiting = *new std::vector<PyObject*>;

}  // namespace

bool releases_waiting = false;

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
