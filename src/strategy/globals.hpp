// The Vesmira module's process-wide object: every name it looks up and every
// text and constant it hands out, made once at start-up and never destroyed
// (a name may be read until the very end of the process).
#pragma once

#include "glue/refs.hpp"

namespace vesmira {

struct Globals {
    // Outcome, colour and answer texts.
    PyObject* W = nullptr;
    PyObject* red = nullptr;
    PyObject* black = nullptr;
    PyObject* yes = nullptr;
    PyObject* no = nullptr;
    PyObject* Won = nullptr;
    PyObject* Lost = nullptr;
    PyObject* Tied = nullptr;
    PyObject* Table_Limit = nullptr;
    PyObject* Stake_us = nullptr;       // the refused casino
    PyObject* strategy_name = nullptr;  // "Vesmira"

    // Names looked up in the module's namespace, then the builtins.
    PyObject* print = nullptr;
    PyObject* max = nullptr;
    PyObject* min = nullptr;
    PyObject* open = nullptr;
    PyObject* round = nullptr;
    PyObject* os = nullptr;
    PyObject* json = nullptr;
    PyObject* tk = nullptr;
    PyObject* messagebox = nullptr;
    PyObject* datetime = nullptr;

    // Attribute and method names.
    PyObject* index = nullptr;
    PyObject* items = nullptr;
    PyObject* stat = nullptr;
    PyObject* st_size = nullptr;
    PyObject* load = nullptr;
    PyObject* Tk = nullptr;
    PyObject* withdraw = nullptr;
    PyObject* attributes = nullptr;
    PyObject* showerror = nullptr;
    PyObject* destroy = nullptr;
    PyObject* exit = nullptr;  // os._exit
    PyObject* update_graph = nullptr;
    PyObject* keep_alive = nullptr;
    PyObject* run = nullptr;
    PyObject* environ = nullptr;
    PyObject* get = nullptr;
    PyObject* now = nullptr;
    PyObject* date = nullptr;
    PyObject* strftime = nullptr;

    // Fixed texts handed to the host and the libraries.
    PyObject* read_mode = nullptr;  // "r"
    PyObject* probability_wait = nullptr;
    PyObject* base_unit_wait = nullptr;
    PyObject* live_stats_title = nullptr;
    PyObject* icon_path = nullptr;
    PyObject* topmost = nullptr;
    PyObject* refusal_title = nullptr;
    PyObject* refusal_message = nullptr;
    PyObject* support_email_variable = nullptr;
    PyObject* default_support_email = nullptr;
    PyObject* date_format = nullptr;
    PyObject* parent_keyword = nullptr;  // ("parent",)
};

// The object, once `make_globals` has run.
const Globals& globals() noexcept;

// Makes what is not made yet (a failed start-up keeps what it made, and the
// next import makes the rest); throws PythonError.
void make_globals();

}  // namespace vesmira
