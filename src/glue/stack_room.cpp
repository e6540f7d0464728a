#include "glue/errors.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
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
// frames, the host code it calls, and the interpreter raising an error.
// An eighth of the stack, between 64 KiB and 256 KiB, but never more than a
// quarter of it: a small worker thread (32 KiB, which threading.stack_size
// allows) keeps three quarters of its stack for the call itself.
std::uintptr_t reserve_for(std::uintptr_t stack_size) {
    constexpr std::uintptr_t kKiB = 1024;
    return std::min(stack_size / 4, std::clamp<std::uintptr_t>(stack_size / 8, 64 * kKiB, 256 * kKiB));
}

// This thread's stack as the platform tells it; size 0 when it does not.
struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

StackBounds find_stack() {
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return {static_cast<std::uintptr_t>(low), static_cast<std::uintptr_t>(high)};
#elif defined(__APPLE__)
    const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    const auto size = static_cast<std::uintptr_t>(pthread_get_stacksize_np(pthread_self()));
    return {top - size, top};
#elif defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
    void* low = nullptr;
    std::size_t size = 0;
    const int found = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (found != 0) return {};
    return {reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size};
#else
    return {};
#endif
}

// The address of the caller's frame: on the machine stack even where a
// sanitizer moves locals to a heap-allocated fake stack.
#if defined(__GNUC__) || defined(__clang__)
#define GLUE_FRAME_ADDRESS() reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))
#elif defined(_MSC_VER)
#define GLUE_FRAME_ADDRESS() reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress())
#endif

// Per thread, found at the thread's first call.
struct ThreadStack {
    bool found = false;
    StackBounds bounds;
    std::uintptr_t floor = 0;  // the lowest address a call may start from
};

thread_local ThreadStack thread_stack;

}  // namespace

bool has_stack_room() noexcept {
    ThreadStack& stack = thread_stack;
    if (!stack.found) {
        stack.found = true;
        stack.bounds = find_stack();
        if (stack.bounds.high > stack.bounds.low) {
            stack.floor = stack.bounds.low + reserve_for(stack.bounds.high - stack.bounds.low);
        }
    }
    if (stack.floor == 0) return true;  // the platform does not tell
    const std::uintptr_t here = GLUE_FRAME_ADDRESS();
    // Code running on a stack of its own (a fiber, a ucontext coroutine)
    // lies outside the thread's stack: its size is not known, so no check.
    if (here < stack.bounds.low || here >= stack.bounds.high) return true;
    // Stacks grow downwards on every platform this builds for.
    if (here >= stack.floor) return true;
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded (the thread's C stack is nearly used up)");
    return false;
}

}  // namespace glue
