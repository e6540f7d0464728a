// The strategy's rules in plain C++: the stake of each step, the outcomes that
// the reset rule reads, the reset rule itself, and how the simulator and the
// live run move through the progression. No Python object is touched here.
#pragma once

#include <array>
#include <cstddef>

namespace vesmira::rules {

// Stake of steps 1 to 7, in base units.
constexpr std::array<int, 7> kStakeUnits = {1, 2, 2, 1, 2, 2, 4};
constexpr int kLargestStakeUnits = 4;

// Stake in base units of a step known to be 1 to 7.
constexpr int stake_units(int step) noexcept { return kStakeUnits[static_cast<std::size_t>(step - 1)]; }

// The outcome list since the progression last restarted, as far as the reset
// rule reads it: the newest three outcomes, bit 0 the newest, 1 for a win.
// The callers only ever append "W" or "L", so this is all the rule needs.
class OutcomeWindow {
public:
    constexpr void append(bool won) noexcept { bits_ = ((bits_ << 1) | (won ? 1u : 0u)) & 7u; }
    constexpr void clear() noexcept { bits_ = 0; }
    constexpr bool newest_won() const noexcept { return (bits_ & 1u) != 0; }
    constexpr int wins() const noexcept {
        constexpr std::array<int, 8> kWinsIn = {0, 1, 1, 2, 1, 2, 2, 3};
        return kWinsIn[bits_];
    }

private:
    unsigned bits_ = 0;
};

// The reset rule for a whole-number step, taken by its truth (its "no value"
// answers count as false). At step 2 the callers have always just appended
// an outcome, so the newest one exists.
//   step 1        never
//   step 2        the newest outcome is a win
//   steps 3 to 7  two wins or more among the newest three outcomes
//   beyond 7      always
constexpr bool resets(int step, const OutcomeWindow& outcomes) noexcept {
    if (step == 1) return false;
    if (step == 2) return outcomes.newest_won();
    if (step >= 3 && step <= 7) return outcomes.wins() >= 2;
    return step > 7;
}

// Where the step goes after a settled bet, unless the reset rule restarts the
// progression at step 1 with an empty outcome list:
//
//   step played | simulator win | simulator loss | live run win | live run loss
//   1           | 2             | 2              | 2            | 3
//   2 to 5      | step + 1      | step + 1       | step + 1     | step + 1
//   6           | 5             | 7              | 5            | 7
//   7           | 6             | restart        | 6            | 8
//
// The simulator asks the reset rule with the step played. The live run asks
// it with the step played after a win, and with the step it moved to after a
// loss (so a loss at step 7 moves to 8, where the rule always restarts).
struct Moves {
    int after_win;
    int after_loss;
};
constexpr int kRestart = 0;
constexpr std::array<Moves, 8> kSimulatorMoves = {{{}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {5, 7}, {6, kRestart}}};
constexpr std::array<Moves, 8> kLiveMoves = {{{}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {5, 7}, {6, 8}}};

// The step and the outcomes since the last restart.
class Progression {
public:
    constexpr int step() const noexcept { return step_; }

    // A simulated spin settled.
    constexpr void simulator_settle(bool won) noexcept {
        results_wl_.append(won);
        const Moves& moves = kSimulatorMoves[static_cast<std::size_t>(step_)];
        const int next = won ? moves.after_win : moves.after_loss;
        if (resets(step_, results_wl_) || next == kRestart) {
            restart();
        } else {
            step_ = next;
        }
    }

    // A live bet settled; true when the progression restarted.
    constexpr bool live_settle(bool won) noexcept {
        results_wl_.append(won);
        const Moves& moves = kLiveMoves[static_cast<std::size_t>(step_)];
        if (won) {
            if (resets(step_, results_wl_)) return restart();
            step_ = moves.after_win;
            return false;
        }
        step_ = moves.after_loss;
        if (resets(step_, results_wl_)) return restart();
        return false;
    }

private:
    constexpr bool restart() noexcept {
        step_ = 1;
        results_wl_.clear();
        return true;
    }

    int step_ = 1;
    OutcomeWindow results_wl_;
};

}  // namespace vesmira::rules
