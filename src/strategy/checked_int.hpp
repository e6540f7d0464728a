// Overflow-checked arithmetic on 64-bit ints: each returns true when the
// exact result does not fit, and otherwise stores it in `out`. GCC and Clang
// builtins where the compiler has them; plain range checks elsewhere (MSVC),
// which give the same answers.
#pragma once

#include <cstdint>
#include <limits>

#if !defined(VESMIRA_PORTABLE_CHECKED_INT) && defined(__has_builtin)
#if __has_builtin(__builtin_add_overflow) && __has_builtin(__builtin_sub_overflow) && \
    __has_builtin(__builtin_mul_overflow)
#define VESMIRA_CHECKED_INT_BUILTINS 1
#endif
#endif

namespace vesmira {

namespace checked_int_detail {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace checked_int_detail

inline bool add_overflows(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
#if defined(VESMIRA_CHECKED_INT_BUILTINS)
    return __builtin_add_overflow(a, b, &out);
#else
    using namespace checked_int_detail;
    if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return true;
    out = a + b;
    return false;
#endif
}

inline bool sub_overflows(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
#if defined(VESMIRA_CHECKED_INT_BUILTINS)
    return __builtin_sub_overflow(a, b, &out);
#else
    using namespace checked_int_detail;
    if ((b < 0 && a > kMax + b) || (b > 0 && a < kMin + b)) return true;
    out = a - b;
    return false;
#endif
}

inline bool mul_overflows(std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
#if defined(VESMIRA_CHECKED_INT_BUILTINS)
    return __builtin_mul_overflow(a, b, &out);
#else
    using namespace checked_int_detail;
    // Each test divides the bound by a nonzero factor whose sign keeps the
    // quotient from overflowing itself (kMin / -1 is never computed).
    if (a > 0 ? (b > 0 ? a > kMax / b : b < kMin / a) : (b > 0 ? a < kMin / b : (a != 0 && b < kMax / a))) {
        return true;
    }
    out = a * b;
    return false;
#endif
}

}  // namespace vesmira
