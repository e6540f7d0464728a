#include "host_interface/host_calls.hpp"

#include "glue/interned.hpp"
#include "glue/watched_lookup.hpp"

namespace host {

namespace {

Names& the_names = *new Names;  // never destroyed

// Set once at start-up; the shell lives as long as the process.
const glue::ModuleShell* attached_shell = nullptr;

constexpr glue::NameEntry<Names> kNameTexts[] = {
    {&Names::rotamat_module, "Rotamat"},
    {&Names::percentages_module, "Percentages"},
    {&Names::live_graph_module, "Live_Graph"},
    {&Names::time, "time"},
    {&Names::pyautogui_module, "pyautogui"},
    {&Names::spin_wheel, "spin_wheel"},
    {&Names::LiveGraph, "LiveGraph"},
    {&Names::sleep, "sleep"},
    {&Names::size, "size"},
};

constexpr std::array<const char*, static_cast<std::size_t>(RotamatFunction::count)> kRotamatFunctionTexts = {
    "result_check", "can_I_bet",     "bet_time_closed", "get_base_units", "find_best_combination",
    "click_at_base_unit", "click_on_red", "click_on_black", "click_at_undo", "click_at",
    "max_bets",     "is_light",      "mute",            "speak_message",  "format_time",
    "save_balance", "save_data",     "send_email",
};

// Percentages.spin_wheel while Percentages is a plain module: the simulator
// spins millions of times, and for a cheap wheel the lookup would cost more
// than the wheel itself.
glue::WatchedLookup& remembered_wheel = *new glue::WatchedLookup;  // never destroyed, like the names

}  // namespace

const Names& names() noexcept { return the_names; }

void make_names() {
    glue::make_names(the_names, kNameTexts);
    glue::make_names(the_names.rotamat_functions, kRotamatFunctionTexts);
    glue::make_keyword_tuple(the_names.from_addr_keyword, "from_addr");
    if (the_names.no_arguments == nullptr) the_names.no_arguments = glue::require(PyTuple_New(0)).release();
}

void attach(const glue::ModuleShell& shell) { attached_shell = &shell; }

OwnedRef host_module(PyObject* module_name, glue::SourceLocation where) {
    return glue::lookup_global(*attached_shell, module_name, where);
}

OwnedRef host_function(PyObject* module_name, PyObject* function, glue::SourceLocation where) {
    return glue::require(PyObject_GetAttr(host_module(module_name, where).get(), function), where);
}

OwnedRef rotamat_function(RotamatFunction function, SourceLocation where) {
    return host_function(names().rotamat_module, names().rotamat_functions[static_cast<std::size_t>(function)], where);
}

OwnedRef spin_wheel(SourceLocation where) {
    if (PyObject* remembered = remembered_wheel.remembered()) {
        // Held for the call without a reference per spin: the wheel may
        // replace itself in the host module, and then goes when this spin
        // returns. With the argument tuple at hand, a callable without a
        // vectorcall entry (a C iterator's __next__, say) is called directly.
        const glue::WatchedLookup::Hold hold(remembered_wheel);
        return glue::require(PyObject_Call(remembered, names().no_arguments, nullptr), where);
    }
    OwnedRef percentages = host_module(names().percentages_module, where);
    if (!PyModule_CheckExact(percentages.get())) {
        // Any other object: a method call as Python makes it, with no bound
        // method made for a method defined on the object's class.
        PyObject* self = percentages.get();
        return glue::require(
            PyObject_VectorcallMethod(names().spin_wheel, &self, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr), where);
    }
    OwnedRef function = glue::get_attr(percentages, names().spin_wheel, where);
    remembered_wheel.remember(glue::shell_namespace(*attached_shell), names().percentages_module, percentages.get(),
                              names().spin_wheel, function.get());
    return glue::call(Located(function, where));
}

OwnedRef new_live_graph(PyObject* title, PyObject* strategy_name, PyObject* icon_path, PyObject* initial_balance,
                        SourceLocation where) {
    return glue::call(Located(host_function(names().live_graph_module, names().LiveGraph, where), where), title,
                      strategy_name, icon_path, initial_balance);
}

OwnedRef send_email(std::initializer_list<PyObject*> report, PyObject* from_addr, SourceLocation where) {
    OwnedRef send = rotamat_function(RotamatFunction::send_email, where);
    return glue::call_with_keywords(Located(send, where), report, {from_addr}, names().from_addr_keyword);
}

OwnedRef pause(const OwnedRef& seconds, SourceLocation where) {
    return glue::call(Located(host_function(names().time, names().sleep, where), where), seconds);
}

OwnedRef clock(SourceLocation where) {
    return glue::call(Located(host_function(names().time, names().time, where), where));
}

OwnedRef screen_size(SourceLocation where) {
    return glue::call(Located(host_function(names().pyautogui_module, names().size, where), where));
}

}  // namespace host
