#include "strategy/globals.hpp"

#include "glue/interned.hpp"

namespace vesmira {

namespace {

Globals& the_globals = *new Globals;  // never destroyed

constexpr glue::NameEntry<Globals> kTexts[] = {
    {&Globals::W, "W"},
    {&Globals::red, "red"},
    {&Globals::black, "black"},
    {&Globals::yes, "yes"},
    {&Globals::no, "no"},
    {&Globals::Won, "Won"},
    {&Globals::Lost, "Lost"},
    {&Globals::Tied, "Tied"},
    {&Globals::Table_Limit, "Table Limit"},
    {&Globals::Stake_us, "Stake_us"},
    {&Globals::strategy_name, "Vesmira"},
    {&Globals::print, "print"},
    {&Globals::max, "max"},
    {&Globals::min, "min"},
    {&Globals::open, "open"},
    {&Globals::round, "round"},
    {&Globals::os, "os"},
    {&Globals::json, "json"},
    {&Globals::tk, "tk"},
    {&Globals::messagebox, "messagebox"},
    {&Globals::datetime, "datetime"},
    {&Globals::index, "index"},
    {&Globals::items, "items"},
    {&Globals::stat, "stat"},
    {&Globals::st_size, "st_size"},
    {&Globals::load, "load"},
    {&Globals::Tk, "Tk"},
    {&Globals::withdraw, "withdraw"},
    {&Globals::attributes, "attributes"},
    {&Globals::showerror, "showerror"},
    {&Globals::destroy, "destroy"},
    {&Globals::exit, "_exit"},
    {&Globals::update_graph, "update_graph"},
    {&Globals::keep_alive, "keep_alive"},
    {&Globals::run, "run"},
    {&Globals::environ, "environ"},
    {&Globals::get, "get"},
    {&Globals::now, "now"},
    {&Globals::date, "date"},
    {&Globals::strftime, "strftime"},
    {&Globals::read_mode, "r"},
    {&Globals::probability_wait, "Please wait while calculating the probability ..."},
    {&Globals::base_unit_wait, "Please wait while calculating the optimal base unit ..."},
    {&Globals::live_stats_title, "Live Stats"},
    {&Globals::icon_path, "assets/Rotamat_logo.ico"},
    {&Globals::topmost, "-topmost"},
    {&Globals::refusal_title, "Ostrel"},
    {&Globals::refusal_message, "This strategy doesn't work on Live88 tables yet. "},
    // Sender address of the run report: a setting, read when the report is sent.
    {&Globals::support_email_variable, "VESMIRA_SUPPORT_EMAIL"},
    {&Globals::default_support_email, "support@vesmira.example"},
    {&Globals::date_format, "%d/%m/%Y"},
};

}  // namespace

const Globals& globals() noexcept { return the_globals; }

void make_globals() {
    glue::make_names(the_globals, kTexts);
    glue::make_keyword_tuple(the_globals.parent_keyword, "parent");
}

}  // namespace vesmira
