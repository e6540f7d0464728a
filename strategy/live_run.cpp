// Vesmira_Strategy: the live run at a table.
#include "strategy/vesmira.hpp"

namespace vesmira {

OwnedRef Vesmira_Strategy(const BoundArgs&) {
    glue::raise(PyExc_NotImplementedError, "Vesmira_Strategy is not available yet");
}

}  // namespace vesmira
