// The Vesmira module's exported functions and its shell, shared by the files
// that implement them.
#pragma once

#include "glue/args.hpp"
#include "glue/module_shell.hpp"
#include "strategy/globals.hpp"

namespace vesmira {

using glue::BoundArgs;
using glue::OwnedRef;

extern glue::ModuleShell shell;

// Looks a name up in the module's namespace (then its builtins) at each use,
// so that a caller can replace any start-up import by its own object.
inline OwnedRef global(PyObject* name, glue::SourceLocation where = glue::SourceLocation::current()) {
    return glue::lookup_global(shell, name, where);
}

OwnedRef read_data_from_file(PyObject* file_path);
OwnedRef get_color(PyObject* result);
OwnedRef colors_bet(const BoundArgs& args);
OwnedRef bet_amount_per_step(PyObject* step);
OwnedRef can_I_reset(const BoundArgs& args);
OwnedRef Vesmira_Strategy(const BoundArgs& args);
OwnedRef Vesmira_Simulator(const BoundArgs& args);
OwnedRef Vesmira_Percentage(const BoundArgs& args);
OwnedRef Vesmira_Optimal_Base_Unit(const BoundArgs& args);

}  // namespace vesmira
