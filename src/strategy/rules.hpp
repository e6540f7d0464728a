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
    static constexpr unsigned kStates = 8;

    constexpr OutcomeWindow() noexcept = default;
    constexpr explicit OutcomeWindow(unsigned bits) noexcept : bits_(bits & 7u) {}
    constexpr unsigned bits() const noexcept { return bits_; }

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
    constexpr Progression() noexcept = default;
    constexpr Progression(int step, OutcomeWindow outcomes) noexcept : step_(step), results_wl_(outcomes) {}

    constexpr int step() const noexcept { return step_; }
    constexpr const OutcomeWindow& outcomes() const noexcept { return results_wl_; }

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

    int step_ = 1;              // the progression step, 1 to 7 (8 only on its way to a restart)
    OutcomeWindow results_wl_;  // the outcomes since the last restart, as far as the reset rule reads them
};

// The simulator's progression as a state machine: the step (1 to 7) and the
// outcome window make 56 states, and the next state after a win and after a
// loss is looked up in a table worked out at compile time from
// `Progression::simulator_settle`: the same moves, without a branch on the
// spin's outcome (which a processor cannot predict).
constexpr unsigned kSimulatorStates = 7 * OutcomeWindow::kStates;

constexpr unsigned simulator_state(const Progression& progression) noexcept {
    return static_cast<unsigned>(progression.step() - 1) * OutcomeWindow::kStates + progression.outcomes().bits();
}

constexpr Progression simulator_progression(unsigned state) noexcept {
    return {static_cast<int>(state / OutcomeWindow::kStates) + 1, OutcomeWindow(state % OutcomeWindow::kStates)};
}

constexpr std::array<std::array<unsigned char, 2>, kSimulatorStates> make_simulator_moves() noexcept {
    std::array<std::array<unsigned char, 2>, kSimulatorStates> table{};
    for (unsigned state = 0; state < kSimulatorStates; ++state) {
        for (std::size_t won = 0; won <= 1; ++won) {
            Progression next = simulator_progression(state);
            next.simulator_settle(won == 1);
            table[state][won] = static_cast<unsigned char>(simulator_state(next));
        }
    }
    return table;
}
constexpr auto kSimulatorNextState = make_simulator_moves();

class SimulatorProgression {
public:
    constexpr int step() const noexcept { return static_cast<int>(state_ / OutcomeWindow::kStates) + 1; }
    constexpr void settle(bool won) noexcept { state_ = kSimulatorNextState[state_][won ? 1 : 0]; }

private:
    unsigned state_ = 0;  // step 1, no outcomes
};

}  // namespace vesmira::rules
