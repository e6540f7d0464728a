// get_color: the one place that knows how the wheel is coloured.
#include "strategy/colour.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"

#include <array>
#include <cmath>

namespace vesmira {

namespace {

// Colours do not simply alternate (10 and 11 are both black, 18 and 19 red).
constexpr std::array<int, 18> kRedNumbers = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
constexpr std::array<int, 18> kBlackNumbers = {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};

constexpr std::array<Colour, 37> make_colour_table() {
    std::array<Colour, 37> table{};
    for (int n : kRedNumbers) table[static_cast<std::size_t>(n)] = Colour::red;
    for (int n : kBlackNumbers) table[static_cast<std::size_t>(n)] = Colour::black;
    return table;
}
constexpr auto kColourOfPocket = make_colour_table();

// The colour of a pocket number; none outside 1 to 36.
Colour colour_of_pocket(long number) noexcept {
    if (number < 0 || number > 36) return Colour::none;
    return kColourOfPocket[static_cast<std::size_t>(number)];
}

// Python's `result == n` for each number of a list, in order.
bool equals_any(glue::Ref result, const std::array<int, 18>& numbers) {
    for (int n : numbers) {
        if (glue::compare(result, glue::new_int(n), Py_EQ)) return true;
    }
    return false;
}

}  // namespace

OwnedRef get_color(glue::Ref argument) {
    PyObject* result = argument.get();
    // Exact int and float compare with whole numbers without any user code,
    // so the table answers for them directly.
    if (PyLong_CheckExact(result)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(result, &overflow);
        return colour_value(overflow != 0 ? Colour::none : colour_of_pocket(value));
    }
    if (PyFloat_CheckExact(result)) {
        const double value = PyFloat_AS_DOUBLE(result);
        const bool whole = value >= 0.0 && value <= 36.0 && std::floor(value) == value;
        return colour_value(whole ? colour_of_pocket(static_cast<long>(value)) : Colour::none);
    }
    // A str, bytes or None equals no int: each comparison falls back to
    // identity, running no user code.
    if (PyUnicode_CheckExact(result) || PyBytes_CheckExact(result) || result == Py_None) {
        return colour_value(Colour::none);
    }
    // Any other value answers through its own equality.
    if (equals_any(argument, kRedNumbers)) return colour_value(Colour::red);
    if (equals_any(argument, kBlackNumbers)) return colour_value(Colour::black);
    return colour_value(Colour::none);
}

GLUE_FUNCTION(get_color, result) { return get_color(args.result); }

}  // namespace vesmira
