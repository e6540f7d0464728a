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

// The exported functions, in the order the start-up binds them; each is
// defined by GLUE_FUNCTION in the file of its area.
// clang-format off
#define VESMIRA_EXPORTED_FUNCTIONS(X) \
    X(read_data_from_file)            \
    X(get_color)                      \
    X(colors_bet)                     \
    X(bet_amount_per_step)            \
    X(can_I_reset)                    \
    X(Vesmira_Strategy)               \
    X(Vesmira_Simulator)              \
    X(Vesmira_Percentage)             \
    X(Vesmira_Optimal_Base_Unit)
// clang-format on

VESMIRA_EXPORTED_FUNCTIONS(GLUE_DECLARE_FUNCTION)

// get_color, which the live run and the history reader also ask.
OwnedRef get_color(glue::Ref result);

}  // namespace vesmira
