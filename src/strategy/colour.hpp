// The colour of a wheel number, as get_color answers it and the plan table
// lists it.
#pragma once

#include "glue/calls.hpp"
#include "strategy/globals.hpp"

namespace vesmira {

// `none` is the colour of 0 and of anything that is not a number of 1 to 36.
enum class Colour : unsigned char { none, red, black };

// The colour as Python sees it: the text "red" or "black", or the int 0 for
// no colour (0 equals neither text).
inline glue::OwnedRef colour_value(Colour colour) {
    switch (colour) {
        case Colour::red: return globals().red.owned();
        case Colour::black: return globals().black.owned();
        case Colour::none: break;
    }
    return glue::new_int(0);
}

}  // namespace vesmira
