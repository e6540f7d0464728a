// The table history reader, as the live run calls it (history_reader.cpp).
#pragma once

#include "glue/refs.hpp"

namespace vesmira {

// `casino == "Stake_us"`: the one casino the strategy refuses to play.
bool is_refused_casino(glue::Ref casino);

// The plan of four colours read from the table's two newest numbers, or
// None (refused casino, or a reading without a colour). The body of
// colors_bet, callable from the live run without binding arguments.
glue::OwnedRef read_colour_plan(glue::Ref casino, glue::Ref table, glue::Ref currency, glue::Ref balance,
                                glue::Ref initial_balance, glue::Ref version);

}  // namespace vesmira
