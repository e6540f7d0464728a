// colors_bet: the colour plan read from the table's two newest numbers.
#include "strategy/vesmira.hpp"

namespace vesmira {

OwnedRef colors_bet(const BoundArgs&) {
    glue::raise(PyExc_NotImplementedError, "colors_bet is not available yet");
}

}  // namespace vesmira
