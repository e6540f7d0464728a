#include "strategy/globals.hpp"

#include "glue/never_destroyed.hpp"

namespace vesmira {

namespace {

glue::NeverDestroyed<Globals> the_globals;  // not const: make_names fills its names in

}  // namespace

const Globals& globals() noexcept { return the_globals.get(); }

}  // namespace vesmira

const glue::GlueNames& glue::glue_names() noexcept { return vesmira::globals().glue; }
