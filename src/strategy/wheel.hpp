// Colours of the wheel's numbers.
#pragma once

namespace vesmira {

// "red", "black", or nullptr for a number without a colour.
const char* colour_of_pocket(long number) noexcept;

}  // namespace vesmira
