// Calls into the host application's modules Rotamat, Percentages and
// Live_Graph, and the library calls that a test records instead of making
// (time.sleep, pyautogui.size). Each call looks the module up in the
// namespace of the module shell it was given at the time of the call, then
// the function on it, so a host (or a test) can swap either at any moment.
// Arguments are positional unless a keyword is named.
#pragma once

#include "glue/calls.hpp"
#include "glue/module_shell.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace host {

using glue::Located;
using glue::OwnedRef;
using glue::SourceLocation;

// The functions of the host module Rotamat that the strategy calls, by the
// names Rotamat gives them.
enum class RotamatFunction : std::size_t {
    result_check,
    can_I_bet,
    bet_time_closed,
    get_base_units,
    find_best_combination,
    click_at_base_unit,
    click_on_red,
    click_on_black,
    click_at_undo,
    click_at,
    max_bets,
    is_light,
    mute,
    speak_message,
    format_time,
    save_balance,
    save_data,
    send_email,
    count
};

// The names this layer looks up: the layer's one process-wide object, made
// once at start-up and never destroyed.
struct Names {
    // The modules, by the names they are bound under in the namespace.
    PyObject* rotamat_module = nullptr;
    PyObject* percentages_module = nullptr;
    PyObject* live_graph_module = nullptr;
    PyObject* time = nullptr;  // both the module time and its function time.time
    PyObject* pyautogui_module = nullptr;
    // Their functions.
    std::array<PyObject*, static_cast<std::size_t>(RotamatFunction::count)> rotamat_functions{};
    PyObject* spin_wheel = nullptr;
    PyObject* LiveGraph = nullptr;
    PyObject* sleep = nullptr;
    PyObject* size = nullptr;
    PyObject* from_addr_keyword = nullptr;  // ("from_addr",)
    PyObject* no_arguments = nullptr;       // ()
};

// The object, once `make_names` has run.
const Names& names() noexcept;

// Makes what is not made yet (a failed start-up keeps what it made, and the
// next import makes the rest); throws PythonError.
void make_names();

// Start-up: later calls look modules up in `shell`'s namespace.
void attach(const glue::ModuleShell& shell);

// The host module bound under `module_name` in the namespace.
OwnedRef host_module(PyObject* module_name, glue::SourceLocation where = glue::SourceLocation::current());

// `<module_name>.<function>` looked up now.
OwnedRef host_function(PyObject* module_name, PyObject* function,
                       glue::SourceLocation where = glue::SourceLocation::current());

// Rotamat.<function>, looked up now.
OwnedRef rotamat_function(RotamatFunction function, glue::SourceLocation where = glue::SourceLocation::current());

// A Rotamat function with the line where the call to it is written.
struct RotamatCall {
    RotamatFunction function;
    SourceLocation where;
    RotamatCall(RotamatFunction called, SourceLocation here = SourceLocation::current()) noexcept
        : function(called), where(here) {}
};

// Rotamat.<function>(*args)
template <class... Args>
OwnedRef call_rotamat(RotamatCall called, const Args&... args) {
    return glue::call(Located(rotamat_function(called.function, called.where), called.where), args...);
}

// Percentages.spin_wheel()
OwnedRef spin_wheel(SourceLocation where = SourceLocation::current());

// Live_Graph.LiveGraph(title, strategy_name, icon_path, initial_balance)
OwnedRef new_live_graph(PyObject* title, PyObject* strategy_name, PyObject* icon_path, PyObject* initial_balance,
                        SourceLocation where = SourceLocation::current());

// Rotamat.send_email(*eleven report values, from_addr=from_addr)
OwnedRef send_email(std::initializer_list<PyObject*> report, PyObject* from_addr,
                    SourceLocation where = SourceLocation::current());

// time.sleep(seconds), with `time` looked up in the namespace at the moment
// of the pause, so a test's clock records it instead of sleeping. The
// seconds are the int or float that the Python code writes.
OwnedRef pause(const OwnedRef& seconds, SourceLocation where = SourceLocation::current());

// time.time(), looked up the same way.
OwnedRef clock(SourceLocation where = SourceLocation::current());

// pyautogui.size(), looked up the same way.
OwnedRef screen_size(SourceLocation where = SourceLocation::current());

}  // namespace host
