// The Vesmira module's exported functions and its shell, shared by the files
// that implement them.
#pragma once

#include "glue/args.hpp"
#include "glue/module_shell.hpp"
#include "strategy/globals.hpp"

namespace vesmira {

using glue::OwnedRef;

// The module's import name, which its functions' traceback entries start with.
constexpr char kModuleName[] = "Vesmira";

extern glue::ModuleShell shell;

// Looks a name up in the module's namespace (then its builtins) at each use,
// so that a caller can replace any start-up import by its own object.
inline OwnedRef global(const glue::Name& name, glue::SourceLocation where = glue::SourceLocation::current()) {
    return glue::lookup_global(shell, name, where);
}

// The exported functions, each defined beside its body and its signature.
extern glue::ExportedFunction read_data_from_file_function;
extern glue::ExportedFunction get_color_function;
extern glue::ExportedFunction colors_bet_function;
extern glue::ExportedFunction bet_amount_per_step_function;
extern glue::ExportedFunction can_I_reset_function;
extern glue::ExportedFunction Vesmira_Strategy_function;
extern glue::ExportedFunction Vesmira_Simulator_function;
extern glue::ExportedFunction Vesmira_Percentage_function;
extern glue::ExportedFunction Vesmira_Optimal_Base_Unit_function;

// get_color, which the live run and the history reader also ask.
OwnedRef get_color(glue::Ref result);

}  // namespace vesmira
