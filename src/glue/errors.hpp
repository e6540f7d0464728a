// One error path: a C API failure leaves a Python error set; we turn it into
// a C++ exception right there, and each exported function's boundary turns it
// back into a Python exception with a traceback entry.
#pragma once

#include "glue/refs.hpp"

#include <new>
#if __has_include(<source_location>)
#include <source_location>
#endif

#if !defined(__cpp_lib_source_location) && defined(__has_builtin)
#if __has_builtin(__builtin_FILE) && __has_builtin(__builtin_LINE)
#define GLUE_BUILTIN_SOURCE_LOCATION 1
#endif
#endif

namespace glue {

// Where in our C++ sources something happened; the default argument
// `SourceLocation::current()` records the caller's file and line. The
// standard library's source_location does it where the compiler supports it
// (Clang before 15 with libstdc++ does not); GCC and Clang builtins do it
// otherwise, and a compiler with neither records no location.
struct SourceLocation {
    const char* file;
    int line_number;

#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation current(std::source_location here = std::source_location::current()) noexcept {
        return SourceLocation{here.file_name(), static_cast<int>(here.line())};
    }
#elif defined(GLUE_BUILTIN_SOURCE_LOCATION)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            int line_number = __builtin_LINE()) noexcept {
        return SourceLocation{file, line_number};
    }
#else
    static constexpr SourceLocation current() noexcept { return SourceLocation{"<unknown>", 0}; }
#endif
    constexpr const char* file_name() const noexcept { return file; }
    constexpr int line() const noexcept { return line_number; }
};

// Thrown while a Python error is pending. It carries the C++ source location
// where the failure was seen, which the traceback entry shows.
struct PythonError {
    glue::SourceLocation where;
};

[[noreturn]] void throw_pending(glue::SourceLocation where = glue::SourceLocation::current());

// Owns a new reference from a C API call; throws if the call failed.
inline OwnedRef require(PyObject* new_ref, glue::SourceLocation where = glue::SourceLocation::current()) {
    if (new_ref == nullptr) throw_pending(where);
    return OwnedRef::steal(new_ref);
}

// For C API calls that report failure with -1 (and may return 0 or 1 otherwise).
inline int check(int status, glue::SourceLocation where = glue::SourceLocation::current()) {
    if (status < 0) throw_pending(where);
    return status;
}

// Sets a Python exception and throws.
[[noreturn]] void raise(PyObject* type, const char* message,
                        glue::SourceLocation where = glue::SourceLocation::current());

// A format text of PyUnicode_FromFormat, with the line that raises it.
struct Format {
    const char* text;
    SourceLocation where;
    // Implicit, so that a literal at the call site records that call site.
    Format(const char* format_text, SourceLocation here = SourceLocation::current()) noexcept
        : text(format_text), where(here) {}
};

// Sets a Python exception from a format and its arguments, and throws.
template <class... Args>
[[noreturn]] void raise_format(PyObject* type, Format format, Args... args) {
    PyErr_Format(type, format.text, args...);
    throw PythonError{format.where};
}

// False, with RecursionError set, when this thread's C stack is nearly used
// up: each exported function asks as it is entered, so deep re-entry through
// host callbacks ends in an error however small the thread's stack. The
// error is set without throwing: unwinding a C++ exception takes more stack
// than a small thread's reserve may hold.
bool has_stack_room() noexcept;

// Adds one traceback entry (name, C++ file, line) to the pending exception.
void add_traceback_entry(const char* name, const glue::SourceLocation& where);

// Inside a catch handler: turns the exception being handled into the pending
// Python error, with one traceback entry named `name`. The unwind that ends
// a thread (the interpreter stops a thread this way when it touches the
// interpreter during exit) is no error: it is rethrown untouched.
void set_error_from_current_exception(const char* name);

// The same without the traceback entry: returns where the error was seen.
glue::SourceLocation pending_error_from_current_exception();

// Runs a function body at the boundary between the interpreter and C++:
// returns the new reference, or nullptr with the Python error set and one
// traceback entry named `name` added. No C++ exception crosses this point;
// the unwind that ends a thread does, so this is not noexcept. Releases put
// off during an unwind are made here, once it is over.
template <class Body>
PyObject* boundary(const char* name, Body&& body) {
    if (!thread_state_ready()) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (!has_stack_room()) {
        add_traceback_entry(name, glue::SourceLocation::current());
        return nullptr;
    }
    PyObject* result = nullptr;
    try {
        OwnedRef answer = body();
        if (!answer && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "function returned no result without an error");
            add_traceback_entry(name, glue::SourceLocation::current());
        }
        result = answer.release();
    } catch (...) {
        set_error_from_current_exception(name);
    }
    if (releases_waiting) release_waiting();
    return result;
}

// Keeps a pending Python error aside while clean-up code calls into Python,
// then restores it (clean-up failures are dropped: the first error wins).
class PendingErrorGuard {
public:
    PendingErrorGuard() noexcept : exc_(PyErr_GetRaisedException()) {}
    // Restoring releases the clean-up's error, which may run Python code. A
    // thread ended meanwhile no longer holds the interpreter: it touches
    // nothing (the error is leaked with the ending process).
    ~PendingErrorGuard() noexcept(false) {
        if (exc_ && holds_interpreter()) {
            PyErr_Clear();
            PyErr_SetRaisedException(exc_);
        }
    }
    PendingErrorGuard(const PendingErrorGuard&) = delete;
    PendingErrorGuard& operator=(const PendingErrorGuard&) = delete;

private:
    PyObject* exc_;
};

}  // namespace glue
