// The stake progression: seven steps and the rule that restarts it.
#pragma once

#include <array>

namespace vesmira {

// Stake of steps 1 to 7, in base units.
constexpr std::array<int, 7> kStakeUnits = {1, 2, 2, 1, 2, 2, 4};

// Stake in base units of a step known to be 1 to 7.
constexpr int stake_units(int step) noexcept { return kStakeUnits[static_cast<unsigned>(step - 1)]; }

}  // namespace vesmira
