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
#include <alloca.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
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
#define GLUE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define GLUE_FRAME_ADDRESS() reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress())
#define GLUE_NOINLINE __declspec(noinline)
#endif

// Per thread, found at the thread's first call.
struct ThreadStack {
    bool found = false;
    StackBounds bounds;  // as the platform told them at the first call
    // A call that starts at or above this address has its reserve: checked
    // against the limit, and (on a stack that grows on demand) already
    // mapped, so that no later change of the limit can take it away.
    std::uintptr_t settled = UINTPTR_MAX;
    // The main thread's stack on Linux grows page by page up to the
    // RLIMIT_STACK of the moment, which the host may lower at any time: its
    // limit is read again whenever a call goes deeper than `settled`.
    bool grows = false;
    // What the platform counts in the limit above the stack's top (the
    // program's arguments and environment).
    std::uintptr_t above_top = 0;
};

thread_local ThreadStack thread_stack;

#if defined(__linux__)
constexpr std::uintptr_t kPage = 4096;  // the smallest page size Linux uses

bool is_main_thread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }

std::uintptr_t stack_limit_now() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINTPTR_MAX;
    return static_cast<std::uintptr_t>(limit.rlim_cur);
}

// The lowest address the stack may reach now: never below what the platform
// told at the first call (another mapping may lie below it).
std::uintptr_t current_low(const ThreadStack& stack) {
    const std::uintptr_t limit = stack_limit_now();
    if (limit == UINTPTR_MAX) return stack.bounds.low;
    const std::uintptr_t size = limit > stack.above_top ? limit - stack.above_top : 0;
    return stack.bounds.high - std::min(size, stack.bounds.high - stack.bounds.low);
}

// Makes the stack mapped from the caller's frame down to about `deepest`,
// one write a page from the top down, as the stack grows; returns an
// address down to which it is mapped now (the block lies below this frame,
// so below `start - size`). The kernel never unmaps a stack page it grew,
// so that much stays usable whatever limit is set later.
GLUE_NOINLINE std::uintptr_t map_down_to(std::uintptr_t deepest) {
    const std::uintptr_t start = GLUE_FRAME_ADDRESS();
    // Kept short of `deepest` by a page: the block lies a little below this
    // frame's address.
    if (start < deepest + 2 * kPage) return start;
    const std::size_t size = start - deepest - kPage;
    auto* block = static_cast<volatile char*>(alloca(size));
    for (std::size_t offset = size; offset > kPage; offset -= kPage) block[offset - 1] = 0;
    block[0] = 0;
    return start - size;
}
#endif

// A call that went below `settled`, or the thread's first: the stack's
// bounds and limit looked at afresh.
GLUE_NOINLINE bool room_on_a_fresh_look(ThreadStack& stack, std::uintptr_t here) noexcept {
    if (!stack.found) {
        stack.found = true;
        stack.bounds = find_stack();
        if (stack.bounds.high <= stack.bounds.low) {
            // The platform does not tell: no check.
            stack.bounds = {0, UINTPTR_MAX};
            stack.settled = 0;
            return true;
        }
        const std::uintptr_t size = stack.bounds.high - stack.bounds.low;
        stack.settled = stack.bounds.low + reserve_for(size);
#if defined(__linux__)
        if (is_main_thread()) {
            stack.grows = true;
            stack.settled = UINTPTR_MAX;
            // The platform tells the limit less what lies above the top;
            // a limit far above the size (another mapping bounds the stack)
            // tells nothing of that part.
            const std::uintptr_t limit = stack_limit_now();
            if (limit != UINTPTR_MAX && limit >= size && limit - size <= limit / 4) stack.above_top = limit - size;
        }
#endif
    }
    // Code running on a stack of its own (a fiber, a ucontext coroutine)
    // lies outside the thread's stack: its size is not known, so no check.
    if (here < stack.bounds.low || here >= stack.bounds.high) return true;
    StackBounds now = stack.bounds;
#if defined(__linux__)
    if (stack.grows) now.low = current_low(stack);
#endif
    const std::uintptr_t reserve = reserve_for(now.high - now.low);
    // Stacks grow downwards on every platform this builds for.
    if (here < now.low || here - now.low < reserve) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded (the thread's C stack is nearly used up)");
        return false;
    }
#if defined(__linux__)
    if (stack.grows) {
        // Mapped down a quarter of a reserve below the reserve, within the
        // limit, so that the next look comes only after that much more depth.
        const std::uintptr_t deepest = here - std::min(reserve + reserve / 4, here - now.low);
        stack.settled = std::min(stack.settled, map_down_to(deepest) + reserve);
    }
#endif
    return true;
}

}  // namespace

bool has_stack_room() noexcept {
    ThreadStack& stack = thread_stack;
    const std::uintptr_t here = GLUE_FRAME_ADDRESS();
    if (here >= stack.settled && here < stack.bounds.high) return true;
    return room_on_a_fresh_look(stack, here);
}

}  // namespace glue
