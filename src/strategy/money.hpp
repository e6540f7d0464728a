// Money amounts with Python's semantics, fast for the common types.
//
// An amount is an exact int that fits in 64 bits, a float, or any other
// Python object. Arithmetic, comparisons and round(x, 2) give exactly what
// the same Python expression gives: native where the native result is
// provably the same (ints that do not overflow, IEEE doubles, ints mixed with
// floats only while the int converts to a double without loss), and through
// the interpreter's own operators otherwise.
#pragma once

#include "glue/refs.hpp"
#include "strategy/checked_int.hpp"

#include <cmath>
#include <cstdint>

namespace vesmira {

class Money {
public:
    enum class Kind : unsigned char { Int, Float, Object };

    // A Python amount (borrowed; an Object amount keeps its own reference).
    Money() noexcept = default;  // the int 0
    static Money from_python(glue::Ref value);
    static Money from_int(std::int64_t value) noexcept { return Money(Kind::Int, value, 0.0); }
    static Money from_float(double value) noexcept { return Money(Kind::Float, 0, value); }

    // The amount as a Python object (a new reference).
    glue::OwnedRef to_python() const;

    Kind kind() const noexcept { return kind_; }
    std::int64_t int_value() const noexcept { return int_; }
    double float_value() const noexcept { return float_; }

    friend Money operator+(const Money& a, const Money& b);
    friend Money operator-(const Money& a, const Money& b);
    // Python's `units * amount`, the int on the left.
    friend Money times(std::int64_t units, const Money& amount);
    // Python's round(amount, 2).
    friend Money round2(const Money& amount);
    // Python's `a < b`, `a >= b`, `a == b`, `a != b` and `a == 0`, each
    // taken by its truth. `!=` is not written as `!(a == b)`: an amount with
    // its own operators may answer them differently, and sees the one asked.
    friend bool operator<(const Money& a, const Money& b);
    friend bool operator>=(const Money& a, const Money& b);
    friend bool operator==(const Money& a, const Money& b);
    friend bool operator!=(const Money& a, const Money& b);
    friend bool equals_zero(const Money& amount);

private:
    Money(Kind kind, std::int64_t i, double f) noexcept : kind_(kind), int_(i), float_(f) {}
    explicit Money(glue::OwnedRef object) noexcept : kind_(Kind::Object), object_(std::move(object)) {}

    // The slow paths, through the interpreter's operators.
    static Money python_binary(const Money& a, const Money& b, binaryfunc op);
    static bool python_compare(const Money& a, const Money& b, int op);
    static Money python_round2(const Money& amount);

    Kind kind_ = Kind::Int;
    std::int64_t int_ = 0;
    double float_ = 0.0;
    glue::OwnedRef object_;
};

// Where the slow round(x, 2) finds the built-in round: `builtins`, the dict of
// the builtins of the module that keeps its amounts in Money (never those of
// the calling code), under `name`, the interned "round". Called at start-up;
// both must live as long as the process.
void find_round_in(PyObject* builtins, PyObject* name) noexcept;

namespace money_detail {

// Ints within ±2**53 convert to a double exactly, so a native int/float
// operation on them is the same as Python's (which converts the int first for
// + - *, and compares exactly).
constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
inline bool exact_in_double(std::int64_t value) noexcept { return value >= -kExactInDouble && value <= kExactInDouble; }

// Both amounts as doubles, when that is how Python would combine them: at
// least one is a float and the other is a float or an exactly convertible int.
inline bool as_doubles(const Money& a, const Money& b, double& x, double& y) noexcept {
    using K = Money::Kind;
    const K ka = a.kind();
    const K kb = b.kind();
    if (ka == K::Object || kb == K::Object || (ka == K::Int && kb == K::Int)) return false;
    if (ka == K::Int) {
        if (!exact_in_double(a.int_value())) return false;
        x = static_cast<double>(a.int_value());
    } else {
        x = a.float_value();
    }
    if (kb == K::Int) {
        if (!exact_in_double(b.int_value())) return false;
        y = static_cast<double>(b.int_value());
    } else {
        y = b.float_value();
    }
    return true;
}

// Python's round(x, 2) for a float: the exact binary value of x rounded to
// the nearest hundredth (a tie to the even hundredth), then the double nearest
// to that decimal. Answers false where it does not decide (NaN, infinities and
// magnitudes where x * 100 has no fraction bits left).
//
// y = fl(x * 100) lies on the same side of every half-integer as the exact
// x * 100 (half-integers below 2**52 are doubles and rounding is monotone), so
// unless y is itself a half-integer its nearest integer is the exact one.
// When it is, the exact error of the product (fma) says which way to go.
// n / 100 with n a whole number below 2**53 is then one correctly rounded
// division, which is the double nearest to the decimal n/100.
inline bool round2_float(double x, double& out) noexcept {
    const double y = x * 100.0;
    if (!(y > -0x1p52 && y < 0x1p52)) return false;
    // A multiple of 0.25 (a whole amount, say, or 49.5) is exactly a decimal
    // of at most two places, so it rounds to itself; x * 4 is exact.
    const double quarters = x * 4.0;
    if (static_cast<double>(static_cast<std::int64_t>(quarters)) == quarters) {
        out = x;
        return true;
    }
    const auto whole = static_cast<std::int64_t>(y);         // towards zero
    const double fraction = y - static_cast<double>(whole);  // exact, sign of y, |fraction| < 1
    std::int64_t n = whole;
    if (fraction > 0.5) {
        n = whole + 1;
    } else if (fraction < -0.5) {
        n = whole - 1;
    } else if (fraction == 0.5 || fraction == -0.5) {
        const double error = std::fma(x, 100.0, -y);  // exact: x * 100 - y
        // The two candidates: whole and the integer half a unit beyond y.
        const std::int64_t beyond = fraction > 0.0 ? whole + 1 : whole - 1;
        const bool towards_beyond = fraction > 0.0 ? error > 0.0 : error < 0.0;
        if (towards_beyond || (error == 0.0 && beyond % 2 == 0)) n = beyond;
    }
    out = static_cast<double>(n) / 100.0;
    if (n == 0) out = std::copysign(0.0, x);  // round(-0.001, 2) is -0.0
    return true;
}

}  // namespace money_detail

inline Money operator+(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) {
        std::int64_t sum;
        if (!add_overflows(a.int_, b.int_, sum)) return Money::from_int(sum);
    } else if (double x, y; money_detail::as_doubles(a, b, x, y)) {
        return Money::from_float(x + y);
    }
    return Money::python_binary(a, b, PyNumber_Add);
}

inline Money operator-(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) {
        std::int64_t difference;
        if (!sub_overflows(a.int_, b.int_, difference)) return Money::from_int(difference);
    } else if (double x, y; money_detail::as_doubles(a, b, x, y)) {
        return Money::from_float(x - y);
    }
    return Money::python_binary(a, b, PyNumber_Subtract);
}

inline Money times(std::int64_t units, const Money& amount) {
    const Money left = Money::from_int(units);
    if (amount.kind_ == Money::Kind::Int) {
        std::int64_t product;
        if (!mul_overflows(units, amount.int_, product)) return Money::from_int(product);
    } else if (double x, y; money_detail::as_doubles(left, amount, x, y)) {
        return Money::from_float(x * y);
    }
    return Money::python_binary(left, amount, PyNumber_Multiply);
}

inline Money round2(const Money& amount) {
    if (amount.kind_ == Money::Kind::Int) return amount;  // round(int, 2) is the int itself
    if (amount.kind_ == Money::Kind::Float) {
        double rounded;
        if (money_detail::round2_float(amount.float_, rounded)) return Money::from_float(rounded);
    }
    return Money::python_round2(amount);
}

// round(units * base_unit, 2): the money of `units` base units.
inline Money stake(int units, const Money& base_unit) { return round2(times(units, base_unit)); }

// Refuses a base unit whose every stake rounds to 0: no bet could be placed,
// and a run could never end. Both the live run and the simulator ask.
void require_a_stake(const Money& base_unit);

inline bool operator<(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) return a.int_ < b.int_;
    if (double x, y; money_detail::as_doubles(a, b, x, y)) return x < y;
    return Money::python_compare(a, b, Py_LT);
}

inline bool operator>=(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) return a.int_ >= b.int_;
    if (double x, y; money_detail::as_doubles(a, b, x, y)) return x >= y;
    return Money::python_compare(a, b, Py_GE);
}

inline bool operator==(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) return a.int_ == b.int_;
    if (double x, y; money_detail::as_doubles(a, b, x, y)) return x == y;
    return Money::python_compare(a, b, Py_EQ);
}

inline bool operator!=(const Money& a, const Money& b) {
    if (a.kind_ == Money::Kind::Int && b.kind_ == Money::Kind::Int) return a.int_ != b.int_;
    if (double x, y; money_detail::as_doubles(a, b, x, y)) return x != y;
    return Money::python_compare(a, b, Py_NE);
}

inline bool equals_zero(const Money& amount) {
    switch (amount.kind_) {
        case Money::Kind::Int: return amount.int_ == 0;
        case Money::Kind::Float: return amount.float_ == 0.0;
        case Money::Kind::Object: break;
    }
    return Money::python_compare(amount, Money::from_int(0), Py_EQ);
}

}  // namespace vesmira
