// The names the host layer looks up, by the names the host modules give them.
#pragma once

#include "glue/interned.hpp"

namespace host {

// The functions of the host module Rotamat that the strategy calls, by the
// names Rotamat gives them.
struct RotamatFunctions {
    glue::Name result_check{"result_check"};
    glue::Name can_I_bet{"can_I_bet"};
    glue::Name bet_time_closed{"bet_time_closed"};
    glue::Name get_base_units{"get_base_units"};
    glue::Name find_best_combination{"find_best_combination"};
    glue::Name click_at_base_unit{"click_at_base_unit"};
    glue::Name click_on_red{"click_on_red"};
    glue::Name click_on_black{"click_on_black"};
    glue::Name click_at_undo{"click_at_undo"};
    glue::Name click_at{"click_at"};
    glue::Name max_bets{"max_bets"};
    glue::Name is_light{"is_light"};
    glue::Name mute{"mute"};
    glue::Name speak_message{"speak_message"};
    glue::Name format_time{"format_time"};
    glue::Name save_balance{"save_balance"};
    glue::Name save_data{"save_data"};
    glue::Name send_email{"send_email"};
};

// The names this layer looks up: a member of the Vesmira module's names
// table (vesmira::Globals), which the module's start-up makes.
struct Names {
    // The modules, by the names they are bound under in the namespace.
    glue::Name rotamat_module{"Rotamat"};
    glue::Name percentages_module{"Percentages"};
    glue::Name live_graph_module{"Live_Graph"};
    glue::Name time{"time"};  // both the module time and its function time.time
    glue::Name pyautogui_module{"pyautogui"};
    // Their functions.
    RotamatFunctions rotamat;
    glue::Name spin_wheel{"spin_wheel"};
    glue::Name LiveGraph{"LiveGraph"};
    glue::Name sleep{"sleep"};
    glue::Name size{"size"};
    glue::Name from_addr_keyword{"from_addr", glue::Name::Form::keyword_tuple};
};

}  // namespace host
