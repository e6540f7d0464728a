// Offline analysis: one simulated run, the success percentage and the search
// for the best base unit.
#include "strategy/vesmira.hpp"

namespace vesmira {

OwnedRef Vesmira_Simulator(const BoundArgs&) {
    glue::raise(PyExc_NotImplementedError, "Vesmira_Simulator is not available yet");
}

OwnedRef Vesmira_Percentage(const BoundArgs&) {
    glue::raise(PyExc_NotImplementedError, "Vesmira_Percentage is not available yet");
}

OwnedRef Vesmira_Optimal_Base_Unit(const BoundArgs&) {
    glue::raise(PyExc_NotImplementedError, "Vesmira_Optimal_Base_Unit is not available yet");
}

}  // namespace vesmira
