// Offline analysis: one simulated run, the success percentage and the search
// for the best base unit.
#include "strategy/money.hpp"
#include "strategy/progression.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "host_interface/host_calls.hpp"

#include <optional>

namespace vesmira {

namespace {

using glue::compare;
using glue::require;

constexpr int kRepetition = 10000;
constexpr char kSimulatorEntry[] = "Vesmira.Vesmira_Simulator";
constexpr char kPercentageEntry[] = "Vesmira.Vesmira_Percentage";

// The four amounts of a run, as the caller passed them.
struct RunAmounts {
    Money base_unit;
    Money initial_balance;
    Money goal;
    Money max_loss;
};

RunAmounts run_amounts(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    return {Money::from_python(base_unit), Money::from_python(initial_balance), Money::from_python(goal),
            Money::from_python(max_loss)};
}

// Lets Ctrl-C stop a long estimate even when the wheel never runs Python code.
class InterruptCheck {
public:
    void after_spin() {
        if ((++spins_ & 4095u) == 0) glue::check(PyErr_CheckSignals());
    }

private:
    unsigned spins_ = 0;
};

// The outcome list since the progression last restarted, as far as the reset
// rule reads it: the newest three outcomes, bit 0 the newest, 1 for a win.
// The simulator only ever appends "W" or "L", so this is all the rule needs.
class RecentOutcomes {
public:
    void append(bool won) noexcept { bits_ = ((bits_ << 1) | (won ? 1u : 0u)) & 7u; }
    void clear() noexcept { bits_ = 0; }
    bool newest_won() const noexcept { return (bits_ & 1u) != 0; }
    int wins() const noexcept {
        constexpr int kWinsIn[8] = {0, 1, 1, 2, 1, 2, 2, 3};
        return kWinsIn[bits_];
    }

private:
    unsigned bits_ = 0;
};

// can_I_reset(step, results_wl) for a step of 1 to 7 and a non-empty list,
// taken by its truth (its "no value" answers count as false).
bool resets(int step, const RecentOutcomes& outcomes) noexcept {
    if (step == 1) return false;
    if (step == 2) return outcomes.newest_won();
    return outcomes.wins() >= 2;
}

// The simulator's moves of the progression:
//   step played | after a win | after a loss
//   1 to 5      | step + 1    | step + 1
//   6           | 5           | 7
//   7           | 6           | 1, list emptied
// unless the reset rule restarts it at step 1 with an empty outcome list.
class Progression {
public:
    int step() const noexcept { return step_; }

    void won() noexcept {
        results_wl_.append(true);
        if (resets(step_, results_wl_)) {
            restart();
        } else if (step_ == 6 || step_ == 7) {
            step_ -= 1;
        } else {
            step_ += 1;
        }
    }

    void lost() noexcept {
        results_wl_.append(false);
        if (resets(step_, results_wl_) || step_ == 7) {
            restart();
        } else {
            step_ += 1;
        }
    }

private:
    void restart() noexcept {
        step_ = 1;
        results_wl_.clear();
    }

    int step_ = 1;
    RecentOutcomes results_wl_;
};

// `1 <= result <= 18`: an exact int natively, anything else through Python's
// ordering, the second test only when the first holds.
bool spin_won(PyObject* result) {
    if (PyLong_CheckExact(result)) {
        const auto* compact = reinterpret_cast<const PyLongObject*>(result);
        if (PyUnstable_Long_IsCompact(compact)) {
            const Py_ssize_t value = PyUnstable_Long_CompactValue(compact);
            return value >= 1 && value <= 18;
        }
        return false;  // beyond a machine word: far outside 1 to 18
    }
    return compare(glue::new_int(1), result, Py_LE) && compare(result, glue::new_int(18), Py_LE);
}

bool spin() { return spin_won(host::spin_wheel()); }

Money stake(int units, const Money& base_unit) { return round2(times(units, base_unit)); }

// Refuses a run that could never end, before its first spin: a base unit whose
// every stake rounds to 0 leaves the balance where it is forever, and a loss
// floor of minus infinity stops nothing, so only the goal could end the run.
void check_run_can_end(const RunAmounts& amounts, const Money& initial_balance, const Money& max_loss) {
    constexpr int kLargestUnits = 4;
    if (equals_zero(stake(kLargestUnits, amounts.base_unit))) {
        OwnedRef base_unit = amounts.base_unit.to_python();
        PyErr_Format(PyExc_ValueError, "base unit %R rounds every stake to 0, so a simulated run could never end",
                     base_unit.get());
        glue::throw_pending();
    }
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
        PyErr_Format(PyExc_ValueError, "max_loss %R leaves no loss floor, so a simulated run could never end",
                     loss.get());
        glue::throw_pending();
    }
}

// One run with any amounts, every operation as Python does it.
bool run_with_python_amounts(const RunAmounts& amounts, InterruptCheck& interrupts) {
    const Money initial_balance = round2(amounts.initial_balance);
    Money balance = round2(initial_balance);
    const Money max_loss = round2(amounts.max_loss);
    const Money goal = round2(amounts.goal);

    Progression progression;
    Money bet_amount = stake(stake_units(progression.step()), amounts.base_unit);
    bool first_spin = true;

    // Both tests before every spin: the next stake still fits above the loss
    // floor, and the goal has not been reached.
    while (balance >= (initial_balance - max_loss) + bet_amount && balance < initial_balance + goal) {
        if (first_spin) {
            check_run_can_end(amounts, initial_balance, max_loss);
            first_spin = false;
        }
        balance = round2(balance - bet_amount);
        if (spin()) {
            // Even money: twice the unrounded stake comes back, rounded once.
            balance = balance + stake(2 * stake_units(progression.step()), amounts.base_unit);
            progression.won();
        } else {
            progression.lost();
        }
        bet_amount = stake(stake_units(progression.step()), amounts.base_unit);
        interrupts.after_spin();
    }
    return balance >= initial_balance + goal;
}

// The same run in doubles, for amounts that are ints and finite floats of at
// most 2**40 in size. Then every balance stays below 2**45, where doubles hold
// Python's int results exactly, ints mix with floats exactly as Python mixes
// them, and round(x, 2) is decided natively. Every value that depends only on
// the amounts (rounded amounts, loss floor, goal balance, the stakes) is
// worked out once, with Python's operations, through Money.
class PlainRun {
public:
    static std::optional<PlainRun> of(const RunAmounts& amounts) {
        for (const Money* amount : {&amounts.base_unit, &amounts.initial_balance, &amounts.goal, &amounts.max_loss}) {
            if (!small(*amount)) return std::nullopt;
        }
        return PlainRun(amounts);
    }

    bool reaches_goal(const RunAmounts& amounts, InterruptCheck& interrupts) const {
        double balance = initial_balance_;
        Progression progression;
        double bet_amount = stakes_[stake_units(progression.step())];
        bool first_spin = true;
        while (balance >= floor_ + bet_amount && balance < target_) {
            if (first_spin) {
                // The loss floor is finite here; only the stakes can all be 0.
                if (stakes_[4] == 0.0) {
                    check_run_can_end(amounts, Money::from_float(initial_balance_), Money::from_float(max_loss_));
                }
                first_spin = false;
            }
            balance = round2(balance - bet_amount);
            if (spin()) {
                balance = balance + stakes_[static_cast<std::size_t>(2 * stake_units(progression.step()))];
                progression.won();
            } else {
                progression.lost();
            }
            bet_amount = stakes_[stake_units(progression.step())];
            interrupts.after_spin();
        }
        return balance >= target_;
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

    static double round2(double x) {
        double rounded = x;
        money_detail::round2_float(x, rounded);  // always decides below 2**45
        return rounded;
    }

    explicit PlainRun(const RunAmounts& amounts) {
        const Money initial_balance = vesmira::round2(amounts.initial_balance);
        const Money max_loss = vesmira::round2(amounts.max_loss);
        const Money goal = vesmira::round2(amounts.goal);
        initial_balance_ = value(vesmira::round2(initial_balance));
        max_loss_ = value(max_loss);
        floor_ = value(initial_balance - max_loss);
        target_ = value(initial_balance + goal);
        for (int units : {1, 2, 4, 8}) stakes_[units] = value(stake(units, amounts.base_unit));
    }

    double initial_balance_ = 0.0;
    double max_loss_ = 0.0;
    double floor_ = 0.0;
    double target_ = 0.0;
    double stakes_[9] = {};
};

// One run; true when it ended with the goal reached.
bool run_reaches_goal(const RunAmounts& amounts, const std::optional<PlainRun>& plain, InterruptCheck& interrupts) {
    return plain ? plain->reaches_goal(amounts, interrupts) : run_with_python_amounts(amounts, interrupts);
}

// A failure inside a nested step shows that step's own traceback entry too,
// below the entry of the exported function that was called.
template <class Body>
auto nested(const char* entry, Body&& body) {
    try {
        return body();
    } catch (const glue::PythonError& error) {
        glue::add_traceback_entry(entry, error.where);
        throw;
    }
}

double success_percentage(const RunAmounts& amounts) {
    const std::optional<PlainRun> plain = PlainRun::of(amounts);
    InterruptCheck interrupts;
    long result = 0;
    for (int run = 0; run < kRepetition; ++run) {
        if (nested(kSimulatorEntry, [&] { return run_reaches_goal(amounts, plain, interrupts); })) ++result;
    }
    // result * 100 / repetition: both ints, well within a double's exact range,
    // so one IEEE division is Python's true division.
    const Money percentage = round2(Money::from_float(static_cast<double>(result * 100) / kRepetition));
    return percentage.float_value();
}

void print_line(const char* text) { glue::call(global("print"), glue::new_str(text)); }

}  // namespace

OwnedRef Vesmira_Simulator(const BoundArgs& args) {
    const RunAmounts amounts = run_amounts(args[0], args[1], args[2], args[3]);
    InterruptCheck interrupts;
    const bool reached = run_reaches_goal(amounts, PlainRun::of(amounts), interrupts);
    return require(PyUnicode_InternFromString(reached ? "yes" : "no"));
}

OwnedRef Vesmira_Percentage(const BoundArgs& args) {
    if (!glue::is_true(args[4])) print_line("Please wait while calculating the probability ...");
    return glue::new_float(success_percentage(run_amounts(args[0], args[1], args[2], args[3])));
}

OwnedRef Vesmira_Optimal_Base_Unit(const BoundArgs& args) {
    PyObject* initial_balance = args[3];
    PyObject* goal = args[4];
    PyObject* max_loss = args[5];

    print_line("Please wait while calculating the optimal base unit ...");
    OwnedRef percentages = require(PyList_New(0));
    OwnedRef base_units = host::rotamat("get_base_units", args[0], args[1], args[2]);

    OwnedRef candidates = require(PyObject_GetIter(base_units));
    while (OwnedRef candidate = OwnedRef::steal(PyIter_Next(candidates))) {
        // At most the goal, the balance and the loss limit, tested in that order.
        const bool eligible = compare(candidate, goal, Py_LE) && compare(candidate, initial_balance, Py_LE) &&
                              compare(candidate, max_loss, Py_LE);
        double percentage = 0.0;
        if (eligible) {
            percentage = nested(kPercentageEntry, [&] {
                return success_percentage(run_amounts(candidate, initial_balance, goal, max_loss));
            });
        }
        glue::check(PyList_Append(percentages, glue::new_float(percentage)));
    }
    if (PyErr_Occurred()) glue::throw_pending();

    // max() keeps the first of equal values; index() finds the first equal one.
    OwnedRef max_percentage = glue::call(global("max"), percentages);
    OwnedRef index = glue::call_method(percentages, "index", max_percentage);
    OwnedRef chosen = require(PyObject_GetItem(base_units, index));
    return require(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace vesmira
