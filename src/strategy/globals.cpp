#include "strategy/globals.hpp"

namespace vesmira {

namespace {

const Globals& the_globals = *new Globals;  // never destroyed

}  // namespace

const Globals& globals() noexcept { return the_globals; }

}  // namespace vesmira
