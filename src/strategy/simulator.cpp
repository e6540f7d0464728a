// Offline analysis: one simulated run, the success percentage and the search
// for the best base unit.
#include "strategy/money.hpp"
#include "strategy/rules.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "glue/iteration.hpp"
#include "host_interface/host_calls.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace vesmira {

namespace {

using glue::compare;
using glue::require;
using rules::stake_units;

constexpr int kRepetition = 10000;

// The four amounts of a run, as the caller passed them.
struct RunAmounts {
    Money base_unit;
    Money initial_balance;
    Money goal;
    Money max_loss;
};

RunAmounts run_amounts(glue::Ref base_unit, glue::Ref initial_balance, glue::Ref goal, glue::Ref max_loss) {
    return {Money::from_python(base_unit), Money::from_python(initial_balance), Money::from_python(goal),
            Money::from_python(max_loss)};
}

// `1 <= result <= 18`: an exact int natively, anything else through Python's
// ordering, the second test only when the first holds.
bool spin_won(glue::Ref result) {
    if (PyLong_CheckExact(result.get())) {
        const auto* compact = reinterpret_cast<const PyLongObject*>(result.get());
        if (PyUnstable_Long_IsCompact(compact)) {
            // 1 <= value <= 18 in one unsigned comparison, so no branch
            // depends on the outcome.
            const auto value = static_cast<std::size_t>(PyUnstable_Long_CompactValue(compact));
            return value - 1 < 18;
        }
        return false;  // beyond a machine word: far outside 1 to 18
    }
    return compare(glue::new_int(1), result, Py_LE) && compare(result, glue::new_int(18), Py_LE);
}

// The spins of one call of ours: the wheel's lookup remembered for the call,
// and a check that lets Ctrl-C stop a long estimate even when the wheel never
// runs Python code.
class Spins {
public:
    // Inline in the loop: a spin of a near-free wheel costs little more
    // than the call itself, so a call of our own around it shows.
    bool spin() {
        OwnedRef outcome = host::spin_wheel(wheel_);
        const bool won = spin_won(outcome);
        // Back from the wheel and its comparison, so this thread holds the
        // interpreter: the outcome is let go without asking.
        outcome.reset_holding_interpreter();
        return won;
    }
    void after_spin() {
        if ((++count_ & 4095u) == 0) glue::check_signals();
    }

private:
    glue::WatchedLookup wheel_;
    unsigned count_ = 0;
};

// Refuses a run that could never end, before its first spin: a base unit whose
// every stake rounds to 0 leaves the balance where it is forever, and a loss
// floor of minus infinity stops nothing, so only the goal could end the run.
void check_run_can_end(const RunAmounts& amounts, const Money& initial_balance, const Money& max_loss) {
    require_a_stake(amounts.base_unit);
    const Money floor = initial_balance - max_loss;
    bool unbounded = false;
    if (floor.kind() == Money::Kind::Float) {
        unbounded = std::isinf(floor.float_value()) && floor.float_value() < 0.0;
    } else if (floor.kind() == Money::Kind::Object) {
        OwnedRef minus_infinity = glue::new_float(-HUGE_VAL);
        unbounded = compare(floor.to_python(), minus_infinity, Py_EQ);
    }
    if (unbounded) {
        OwnedRef loss = max_loss.to_python();
        glue::raise_format(PyExc_ValueError, "max_loss %R leaves no loss floor, so a simulated run could never end",
                           loss.get());
    }
}

// One simulated run over a ledger: the amounts' type and its operations.
// The ledger answers the stop tests and the stakes; the moves are the
// simulator's (rules.hpp).
template <class Ledger>
bool play_run(const Ledger& ledger, Spins& spins) {
    auto balance = ledger.opening_balance();
    rules::SimulatorProgression progression;
    auto bet_amount = ledger.stake(stake_units(progression.step()));
    bool first_spin = true;

    // Both tests before every spin: the next stake still fits above the loss
    // floor, and the goal has not been reached.
    while (ledger.stake_fits(balance, bet_amount) && ledger.below_goal(balance)) {
        if (first_spin) {
            ledger.check_run_can_end();
            first_spin = false;
        }
        balance = ledger.round2(balance - bet_amount);
        const bool won = spins.spin();
        // Even money: twice the unrounded stake comes back, rounded once.
        balance = ledger.pay_out_if(won, balance, 2 * stake_units(progression.step()));
        progression.settle(won);
        bet_amount = ledger.stake(stake_units(progression.step()));
        spins.after_spin();
    }
    return ledger.reached_goal(balance);
}

// Any amounts, every operation as Python does it, in the order the run
// states it (an amount with its own operators sees every call).
class MoneyLedger {
public:
    explicit MoneyLedger(const RunAmounts& amounts)
        : amounts_(amounts),
          initial_balance_(vesmira::round2(amounts.initial_balance)),
          opening_balance_(vesmira::round2(initial_balance_)),
          max_loss_(vesmira::round2(amounts.max_loss)),
          goal_(vesmira::round2(amounts.goal)) {}

    const Money& opening_balance() const noexcept { return opening_balance_; }
    Money stake(int units) const { return vesmira::stake(units, amounts_.base_unit); }
    Money pay_out_if(bool won, const Money& balance, int units) const { return won ? balance + stake(units) : balance; }
    static Money round2(const Money& amount) { return vesmira::round2(amount); }
    bool stake_fits(const Money& balance, const Money& bet_amount) const {
        return balance >= (initial_balance_ - max_loss_) + bet_amount;
    }
    bool below_goal(const Money& balance) const { return balance < initial_balance_ + goal_; }
    bool reached_goal(const Money& balance) const { return balance >= initial_balance_ + goal_; }
    void check_run_can_end() const { vesmira::check_run_can_end(amounts_, initial_balance_, max_loss_); }

private:
    const RunAmounts& amounts_;
    // Rounded in this order, as the run states it.
    Money initial_balance_;
    Money opening_balance_;
    Money max_loss_;
    Money goal_;
};

// The same run in doubles, for amounts that are ints and finite floats of at
// most 2**40 in size. Then every balance stays below 2**45, where doubles hold
// Python's int results exactly, ints mix with floats exactly as Python mixes
// them, and round(x, 2) is decided natively. Every value that depends only on
// the amounts (rounded amounts, loss floor, goal balance, the stakes) is
// worked out once, with Python's operations, through Money.
class DoubleLedger {
public:
    static std::optional<DoubleLedger> of(const RunAmounts& amounts) {
        for (const Money* amount : {&amounts.base_unit, &amounts.initial_balance, &amounts.goal, &amounts.max_loss}) {
            if (!small(*amount)) return std::nullopt;
        }
        return DoubleLedger(amounts);
    }

    double opening_balance() const noexcept { return opening_balance_; }
    double stake(int units) const noexcept { return stakes_[static_cast<std::size_t>(units)]; }
    // Chosen bit for bit rather than by a branch, which would follow the
    // spin's outcome and so be mispredicted half the time.
    double pay_out_if(bool won, double balance, int units) const noexcept {
        const double paid = balance + stake(units);
        std::uint64_t paid_bits;
        std::uint64_t balance_bits;
        std::memcpy(&paid_bits, &paid, sizeof paid);
        std::memcpy(&balance_bits, &balance, sizeof balance);
        const std::uint64_t take_paid = 0 - static_cast<std::uint64_t>(won);
        const std::uint64_t bits = (paid_bits & take_paid) | (balance_bits & ~take_paid);
        double result;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }
    static double round2(double x) noexcept {
        double rounded = x;
        money_detail::round2_float(x, rounded);  // always decides below 2**45
        return rounded;
    }
    bool stake_fits(double balance, double bet_amount) const noexcept { return balance >= floor_ + bet_amount; }
    bool below_goal(double balance) const noexcept { return balance < target_; }
    bool reached_goal(double balance) const noexcept { return balance >= target_; }
    void check_run_can_end() const {
        // The loss floor is finite here; only the stakes can all be 0.
        if (stakes_[rules::kLargestStakeUnits] == 0.0) {
            vesmira::check_run_can_end(*amounts_, Money::from_float(initial_balance_), Money::from_float(max_loss_));
        }
    }

private:
    static constexpr double kLimit = 0x1p40;

    static bool small(const Money& amount) {
        switch (amount.kind()) {
            case Money::Kind::Int: {
                const auto value = static_cast<double>(amount.int_value());  // exact enough against 2**40
                return value >= -kLimit && value <= kLimit;
            }
            case Money::Kind::Float: return amount.float_value() >= -kLimit && amount.float_value() <= kLimit;
            case Money::Kind::Object: break;
        }
        return false;
    }

    static double value(const Money& amount) {
        return amount.kind() == Money::Kind::Int ? static_cast<double>(amount.int_value()) : amount.float_value();
    }

    explicit DoubleLedger(const RunAmounts& amounts) : amounts_(&amounts) {
        const Money initial_balance = vesmira::round2(amounts.initial_balance);
        const Money max_loss = vesmira::round2(amounts.max_loss);
        const Money goal = vesmira::round2(amounts.goal);
        initial_balance_ = value(initial_balance);
        opening_balance_ = value(vesmira::round2(initial_balance));
        max_loss_ = value(max_loss);
        floor_ = value(initial_balance - max_loss);
        target_ = value(initial_balance + goal);
        for (int units : {1, 2, 4, 8})
            stakes_[static_cast<std::size_t>(units)] = value(vesmira::stake(units, amounts.base_unit));
    }

    const RunAmounts* amounts_;
    double initial_balance_ = 0.0;
    double opening_balance_ = 0.0;
    double max_loss_ = 0.0;
    double floor_ = 0.0;
    double target_ = 0.0;
    double stakes_[9] = {};
};

// One run; true when it ended with the goal reached.
bool run_reaches_goal(const RunAmounts& amounts, const std::optional<DoubleLedger>& doubles, Spins& spins) {
    if (doubles) return play_run(*doubles, spins);
    return play_run(MoneyLedger(amounts), spins);
}

// Runs `body`; a failure inside it gets the traceback entry `entry` too, so a
// step that is itself an exported function (a simulated run inside the
// percentage, say) shows its own entry, at the line where the failure was
// seen, below that of the function called, which shows the line of this
// call (`where`), as a Python caller's frame shows the line of its call.
template <class Body>
auto with_traceback_entry(const char* entry, Body&& body,
                          glue::SourceLocation where = glue::SourceLocation::current()) {
    try {
        return body();
    } catch (const glue::PythonError& error) {
        glue::add_traceback_entry(entry, error.where);
        throw glue::PythonError{where};
    }
}

}  // namespace

GLUE_FUNCTION(Vesmira_Simulator, base_unit, initial_balance, goal, max_loss) {
    const RunAmounts amounts = run_amounts(args.base_unit, args.initial_balance, args.goal, args.max_loss);
    Spins spins;
    const bool reached = run_reaches_goal(amounts, DoubleLedger::of(amounts), spins);
    return (reached ? globals().yes : globals().no).owned();
}

namespace {

double success_percentage(const RunAmounts& amounts) {
    const std::optional<DoubleLedger> doubles = DoubleLedger::of(amounts);
    Spins spins;
    long result = 0;
    for (int run = 0; run < kRepetition; ++run) {
        const bool reached = with_traceback_entry(glue::entry_name<Vesmira_Simulator_signature>,
                                                  [&] { return run_reaches_goal(amounts, doubles, spins); });
        if (reached) ++result;
    }
    // result * 100 / repetition: both ints, well within a double's exact range,
    // so one IEEE division is Python's true division.
    const Money percentage = round2(Money::from_float(static_cast<double>(result * 100) / kRepetition));
    return percentage.float_value();
}

void print_line(glue::Ref text) { glue::call(global(globals().print), text); }

}  // namespace

GLUE_FUNCTION(Vesmira_Percentage, base_unit, initial_balance, goal, max_loss, quiet) {
    if (!glue::is_true(args.quiet)) print_line(globals().probability_wait);
    return glue::new_float(
        success_percentage(run_amounts(args.base_unit, args.initial_balance, args.goal, args.max_loss)));
}

GLUE_FUNCTION(Vesmira_Optimal_Base_Unit, casino, table, currency, initial_balance, goal, max_loss) {
    print_line(globals().base_unit_wait);
    OwnedRef percentages = glue::new_list({});
    OwnedRef base_units = host::call_rotamat(host::rotamat().get_base_units, args.casino, args.table, args.currency);

    OwnedRef candidates = require(PyObject_GetIter(base_units.get()));
    while (OwnedRef candidate = glue::next_item(candidates)) {
        // At most the goal, the balance and the loss limit, tested in that order.
        const bool eligible = compare(candidate, args.goal, Py_LE) && compare(candidate, args.initial_balance, Py_LE) &&
                              compare(candidate, args.max_loss, Py_LE);
        double percentage = 0.0;
        if (eligible) {
            percentage = with_traceback_entry(glue::entry_name<Vesmira_Percentage_signature>, [&] {
                return success_percentage(run_amounts(candidate, args.initial_balance, args.goal, args.max_loss));
            });
        }
        glue::append(percentages, glue::new_float(percentage));
    }

    // max() keeps the first of equal values; index() finds the first equal one.
    OwnedRef max_percentage = glue::call(global(globals().max), percentages);
    OwnedRef index = glue::call_method(percentages, globals().index, max_percentage);
    OwnedRef chosen = require(PyObject_GetItem(base_units.get(), index.get()));
    return require(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace vesmira
