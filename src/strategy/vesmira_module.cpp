// The Vesmira module: its start-up imports and its exported-function table.
#include "strategy/vesmira.hpp"

#include "host_interface/host_calls.hpp"
#include "strategy/money.hpp"

namespace vesmira {

namespace {

using glue::import_module_as;
using glue::import_names_from;
using glue::make_signature;

// Parameter tables of the functions that bind by position or keyword.
constexpr glue::Signature kColorsBet = make_signature(
    "colors_bet", "Vesmira.colors_bet", "casino", "table", "currency", "balance", "initial_balance", "version");
constexpr glue::Signature kCanIReset = make_signature("can_I_reset", "Vesmira.can_I_reset", "step", "results_wl");
constexpr glue::Signature kStrategy = make_signature(
    "Vesmira_Strategy", "Vesmira.Vesmira_Strategy", "casino", "table", "currency", "base_unit", "initial_balance",
    "goal", "max_loss", "number", "to_addr", "version", "liveStats");
constexpr glue::Signature kSimulator = make_signature(
    "Vesmira_Simulator", "Vesmira.Vesmira_Simulator", "base_unit", "initial_balance", "goal", "max_loss");
constexpr glue::Signature kPercentage = make_signature(
    "Vesmira_Percentage", "Vesmira.Vesmira_Percentage", "base_unit", "initial_balance", "goal", "max_loss", "quiet");
constexpr glue::Signature kOptimalBaseUnit = make_signature(
    "Vesmira_Optimal_Base_Unit", "Vesmira.Vesmira_Optimal_Base_Unit", "casino", "table", "currency",
    "initial_balance", "goal", "max_loss");

constexpr char kReadData[] = "read_data_from_file";
constexpr char kReadDataEntry[] = "Vesmira.read_data_from_file";
constexpr char kGetColor[] = "get_color";
constexpr char kGetColorEntry[] = "Vesmira.get_color";
constexpr char kBetAmount[] = "bet_amount_per_step";
constexpr char kBetAmountEntry[] = "Vesmira.bet_amount_per_step";

// The exported functions, in the order the start-up binds them.
PyMethodDef kFunctions[] = {
    glue::one_arg_function<kReadData, kReadDataEntry, read_data_from_file>(),
    glue::one_arg_function<kGetColor, kGetColorEntry, get_color>(),
    glue::bound_function<kColorsBet, colors_bet>(),
    glue::one_arg_function<kBetAmount, kBetAmountEntry, bet_amount_per_step>(),
    glue::bound_function<kCanIReset, can_I_reset>(),
    glue::bound_function<kStrategy, Vesmira_Strategy>(),
    glue::bound_function<kSimulator, Vesmira_Simulator>(),
    glue::bound_function<kPercentage, Vesmira_Percentage>(),
    glue::bound_function<kOptimalBaseUnit, Vesmira_Optimal_Base_Unit>(),
};

// Start-up: the interned names and constants, then the imports in order; a
// failure stops the start-up where it happens.
void startup(PyObject* module) {
    make_globals();
    glue::make_keyword_names<kColorsBet, kCanIReset, kStrategy, kSimulator, kPercentage, kOptimalBaseUnit>();
    host::make_names();
    host::attach(shell);
    find_round_in(glue::shell_builtins(shell), globals().round);

    import_module_as(module, "Rotamat", "Rotamat");
    import_module_as(module, "time", "time");
    import_names_from(module, "datetime", {"datetime"});
    import_module_as(module, "os", "os");
    import_module_as(module, "Percentages", "Percentages");
    import_module_as(module, "tkinter", "tk");
    import_names_from(module, "tkinter", {"messagebox"});
    import_module_as(module, "imageio.v3", "iio");
    import_module_as(module, "math", "math");
    import_module_as(module, "pyautogui", "pyautogui");
    import_module_as(module, "json", "json");
    import_names_from(module, "pynput.mouse", {"Button", "Controller", "Listener"});
    import_names_from(module, "PIL", {"Image", "ImageTk"});
    import_module_as(module, "numpy", "np");
    import_module_as(module, "Live_Graph", "Live_Graph");
    import_module_as(module, "re", "re");
    import_names_from(module, "decimal", {"Decimal"});
    import_names_from(module, "collections", {"Counter"});
    import_module_as(module, "threading", "threading");
    import_module_as(module, "random", "random");
    import_names_from(module, "tkinter", {"simpledialog"});

    for (PyMethodDef& def : kFunctions) glue::bind_function(module, "Vesmira", &def);
}

}  // namespace

glue::ModuleShell shell{"Vesmira", "init Vesmira", startup};

}  // namespace vesmira

PyMODINIT_FUNC PyInit_Vesmira() {
    return glue::shell_init<vesmira::shell>();
}
