#include "glue/errors.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#elif defined(__linux__)
#include <pthread.h>
#if defined(__GLIBC__)
// glibc 2.32 and 2.34 gave these two calls new symbol versions when they
// moved into libc; the wheel binds the versions every glibc since 2.17 has
// (the manylinux2014 floor), which newer ones keep as well.
#if defined(__x86_64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.5");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2.5");
#elif defined(__aarch64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.17");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.17");
#endif
#endif
#endif

namespace glue {

namespace {

// Kept free below the check for what runs after it: the function's own
// frames, the host code it calls, and the interpreter raising an error. An
// eighth of the stack, between 64 KiB and 256 KiB.
std::uintptr_t reserve_for(std::uintptr_t stack_size) {
    constexpr std::uintptr_t kKiB = 1024;
    return std::clamp<std::uintptr_t>(stack_size / 8, 64 * kKiB, 256 * kKiB);
}

// The lowest address this thread's stack may reach plus the reserve; 0 when
// the platform does not tell (no check then).
std::uintptr_t find_stack_floor() {
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::uintptr_t>(low) + reserve_for(static_cast<std::uintptr_t>(high - low));
#elif defined(__APPLE__)
    const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    const auto size = static_cast<std::uintptr_t>(pthread_get_stacksize_np(pthread_self()));
    return top - size + reserve_for(size);
#elif defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int found = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (found != 0) return 0;
    return reinterpret_cast<std::uintptr_t>(low) + reserve_for(size);
#else
    return 0;
#endif
}

// Per thread: found at the thread's first call (1 means not yet found).
thread_local std::uintptr_t stack_floor = 1;

}  // namespace

void check_stack_room(SourceLocation where) {
    if (stack_floor == 1) stack_floor = find_stack_floor();
    char here = 0;
    // Stacks grow downwards on every platform this builds for.
    if (reinterpret_cast<std::uintptr_t>(&here) < stack_floor) {
        raise(PyExc_RecursionError, "maximum recursion depth exceeded (the thread's C stack is nearly used up)",
              where);
    }
}

}  // namespace glue
