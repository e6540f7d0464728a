// The Vesmira module's one names table: every name it looks up and every
// text and constant it hands out, each written beside its member (the glue's
// and the host layer's names as members of their own), made once at
// start-up and never destroyed (a name may be read until the very end of
// the process).
#pragma once

#include "glue/interned.hpp"
#include "host_interface/host_names.hpp"

namespace vesmira {

struct Globals {
    glue::GlueNames glue;  // what the glue looks up (`with`)
    host::Names host;      // the host modules and their functions

    // Outcome, colour and answer texts.
    glue::Name W{"W"};
    glue::Name red{"red"};
    glue::Name black{"black"};
    glue::Name yes{"yes"};
    glue::Name no{"no"};
    glue::Name Won{"Won"};
    glue::Name Lost{"Lost"};
    glue::Name Tied{"Tied"};
    glue::Name Table_Limit{"Table Limit"};
    glue::Name Stake_us{"Stake_us"};  // the refused casino
    glue::Name strategy_name{"Vesmira"};

    // Names looked up in the module's namespace, then the builtins.
    glue::Name print{"print"};
    glue::Name max{"max"};
    glue::Name min{"min"};
    glue::Name open{"open"};
    glue::Name round{"round"};
    glue::Name os{"os"};
    glue::Name json{"json"};
    glue::Name tk{"tk"};
    glue::Name messagebox{"messagebox"};
    glue::Name datetime{"datetime"};

    // Attribute and method names.
    glue::Name index{"index"};
    glue::Name items{"items"};
    glue::Name stat{"stat"};
    glue::Name st_size{"st_size"};
    glue::Name load{"load"};
    glue::Name Tk{"Tk"};
    glue::Name withdraw{"withdraw"};
    glue::Name attributes{"attributes"};
    glue::Name showerror{"showerror"};
    glue::Name destroy{"destroy"};
    glue::Name exit{"_exit"};  // os._exit
    glue::Name update_graph{"update_graph"};
    glue::Name keep_alive{"keep_alive"};
    glue::Name run{"run"};
    glue::Name os_environ{"environ"};
    glue::Name get{"get"};
    glue::Name now{"now"};
    glue::Name date{"date"};
    glue::Name strftime{"strftime"};

    // Fixed texts handed to the host and the libraries.
    glue::Name read_mode{"r"};
    glue::Name probability_wait{"Please wait while calculating the probability ..."};
    glue::Name base_unit_wait{"Please wait while calculating the optimal base unit ..."};
    glue::Name live_stats_title{"Live Stats"};
    glue::Name icon_path{"assets/Rotamat_logo.ico"};
    glue::Name topmost{"-topmost"};
    glue::Name refusal_title{"Ostrel"};
    glue::Name refusal_message{"This strategy doesn't work on Live88 tables yet. "};
    glue::Name support_email_variable{"VESMIRA_SUPPORT_EMAIL"};
    glue::Name default_support_email{"support@vesmira.example"};
    glue::Name date_format{"%d/%m/%Y"};
    glue::Name parent_keyword{"parent", glue::Name::Form::keyword_tuple};
};

// The object; its names are made by the module's start-up (glue::make_names).
const Globals& globals() noexcept;

}  // namespace vesmira
