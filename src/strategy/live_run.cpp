// Vesmira_Strategy: the live run at a table. Set-up, then the betting cycle
// until a stop test fails, then the close with the run record and report.
//
// Money is no hot path here, so every amount goes through Python's own
// operators and the built-in round: ints stay ints, floats round exactly as
// the host's Python would round them.
#include "strategy/live_play.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "host_interface/host_calls.hpp"

#include <utility>

namespace vesmira {

namespace {

using glue::call;
using glue::call_method;
using glue::compare;
using glue::get_attr;
using glue::is_true;
using glue::new_int;
using glue::new_str;
using glue::require;
using host::rotamat;

constexpr char kStrategyName[] = "Vesmira";

// Sender address of the run report: a setting, read when the report is sent.
constexpr char kSupportEmailVariable[] = "VESMIRA_SUPPORT_EMAIL";
constexpr char kDefaultSupportEmail[] = "support@vesmira.example";

// --- Python arithmetic -------------------------------------------------------

OwnedRef add(PyObject* a, PyObject* b) { return require(PyNumber_Add(a, b)); }
OwnedRef subtract(PyObject* a, PyObject* b) { return require(PyNumber_Subtract(a, b)); }
OwnedRef multiply(PyObject* a, PyObject* b) { return require(PyNumber_Multiply(a, b)); }

// round(x, 2), the built-in looked up as Python code of the module would.
OwnedRef round2(PyObject* x) { return call(global("round"), x, new_int(2)); }
// round(x): to a whole number.
OwnedRef round_whole(PyObject* x) { return call(global("round"), x); }

// bet_amount_per_step(step) * base_unit, not rounded. A step outside 1 to 7
// has no stake (None) and fails with Python's own TypeError here.
OwnedRef stake_of(long step, PyObject* base_unit) {
    return multiply(bet_amount_per_step(new_int(step)), base_unit);
}

// --- small Python helpers ----------------------------------------------------

OwnedRef next_item(PyObject* iterator) {
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr && PyErr_Occurred()) glue::throw_pending();
    return OwnedRef::steal(item);
}

// `first, second = value`, with the interpreter's own messages.
std::pair<OwnedRef, OwnedRef> unpack_pair(PyObject* value) {
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(value));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr &&
            !PySequence_Check(value)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        glue::throw_pending();
    }
    OwnedRef first = next_item(iterator);
    if (!first) {
        PyErr_SetString(PyExc_ValueError, "not enough values to unpack (expected 2, got 0)");
        glue::throw_pending();
    }
    OwnedRef second = next_item(iterator);
    if (!second) {
        PyErr_SetString(PyExc_ValueError, "not enough values to unpack (expected 2, got 1)");
        glue::throw_pending();
    }
    if (next_item(iterator)) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        glue::throw_pending();
    }
    return {std::move(first), std::move(second)};
}

OwnedRef new_list(std::initializer_list<PyObject*> items) {
    OwnedRef list = require(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, OwnedRef::borrow(item).release());
    return list;
}

void append(PyObject* list, PyObject* item) { glue::check(PyList_Append(list, item)); }

// can_I_reset(step, results_wl), by its truth.
bool reset_now(long step, PyObject* results_wl) {
    return is_true(reset_rule(new_int(step), results_wl));
}

// --- the run state -------------------------------------------------------------

// The locals of one call: nothing survives it.
struct Run {
    // Arguments used unchanged.
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* to_addr;
    PyObject* version;

    OwnedRef strategy_name = new_str(kStrategyName);
    OwnedRef start;
    OwnedRef function_map;  // colour text -> host click function for that colour
    OwnedRef screen_width;
    OwnedRef screen_height;
    OwnedRef initial_balance;
    OwnedRef balance;
    OwnedRef goal;
    OwnedRef max_loss;
    bool trigger_change = true;
    long step = 1;
    long spin = 1;       // one more than the outcomes read
    long spin_temp = 1;  // spins of the current plan
    long step_temp = 1;  // position, from 1, of the plan's colour to bet next
    OwnedRef results_wl;
    OwnedRef spins;     // graph x values, handed to the window by reference
    OwnedRef balances;  // graph balances, likewise
    OwnedRef max_color;
    OwnedRef bet_amount;  // the next stake
    bool live_stats = false;
    OwnedRef live_graph;
    OwnedRef colors_per_trigger;  // unset until the first plan is read
    OwnedRef result;              // winning number, at the end the outcome text
};

// --- set-up ------------------------------------------------------------------

// The refused casino: an error dialog, then the whole process ends.
void refuse_and_exit() {
    OwnedRef root = call(get_attr(global("tk"), "Tk"));
    call_method(root, "withdraw");
    call_method(root, "attributes", new_str("-topmost"), Py_True);
    OwnedRef showerror = get_attr(global("messagebox"), "showerror");
    OwnedRef title = new_str("Ostrel");
    OwnedRef message = new_str("This strategy doesn't work on Live88 tables yet. ");
    OwnedRef kwnames = require(Py_BuildValue("(s)", "parent"));
    glue::call_with_keywords(showerror, {title.get(), message.get()}, {root.get()}, kwnames);
    host::pause(1);
    call_method(root, "destroy");
    call(get_attr(global("os"), "_exit"), new_int(0));
}

// A base unit whose largest stake rounds to 0 would bet nothing forever.
void require_a_stake(PyObject* base_unit) {
    OwnedRef largest_stake = round2(multiply(new_int(4), base_unit));
    if (compare(largest_stake, new_int(0), Py_EQ)) {
        PyErr_Format(PyExc_ValueError, "base_unit %R is too small: every stake rounds to 0, so no bet could be placed",
                     base_unit);
        glue::throw_pending();
    }
}

void click_centre(Run& run) {
    OwnedRef x = require(PyNumber_TrueDivide(run.screen_width, new_int(2)));
    OwnedRef y = require(PyNumber_TrueDivide(run.screen_height, new_int(2)));
    rotamat("click_at", x, y);
}

// While the host reports the table as light: mute it and speak the message
// pair once, then only poll.
void wait_while_light(Run& run) {
    bool mute_called = false;
    bool message_told = false;
    while (is_true(rotamat("is_light", run.casino, run.table))) {
        if (!mute_called) {
            rotamat("mute", run.casino, run.table);
            mute_called = true;
        }
        if (!message_told) {
            rotamat("speak_message");
            host::pause(7);
            rotamat("speak_message");
            message_told = true;
        }
    }
}

void set_up(Run& run, PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* live_stats) {
    run.start = call_method(global("time"), "time");

    run.function_map = require(PyDict_New());
    glue::check(PyDict_SetItemString(run.function_map, "black", host::host_function("Rotamat", "click_on_black")));
    glue::check(PyDict_SetItemString(run.function_map, "red", host::host_function("Rotamat", "click_on_red")));

    auto [width, height] = unpack_pair(host::screen_size());
    run.screen_width = std::move(width);
    run.screen_height = std::move(height);

    run.initial_balance = round2(initial_balance);
    run.balance = run.initial_balance;
    run.max_loss = round2(max_loss);
    run.goal = round2(goal);

    run.results_wl = require(PyList_New(0));
    run.spins = require(PyList_New(0));
    run.balances = require(PyList_New(0));

    OwnedRef max_bets = rotamat("max_bets", run.casino, run.table);
    run.max_color = require(PyObject_GetItem(max_bets, new_int(6)));

    run.bet_amount = round2(stake_of(1, run.base_unit));

    wait_while_light(run);

    run.live_stats = is_true(live_stats);
    if (run.live_stats) {
        run.live_graph = host::new_live_graph(new_str("Live Stats"), run.strategy_name,
                                              new_str("assets/Rotamat_logo.ico"), run.initial_balance);
        // The first point: x 0 at the starting balance, before any bet.
        call_method(run.live_graph, "update_graph", run.strategy_name, new_list({new_int(0).get()}),
                    new_list({run.initial_balance.get()}), new_int(0));
        call_method(run.live_graph, "keep_alive");
    }
}

// --- betting cycle -------------------------------------------------------------

// The three stop tests, in order; a later one is not evaluated once one fails.
bool may_bet(Run& run) {
    OwnedRef loss_floor = add(subtract(run.initial_balance, run.max_loss), run.bet_amount);
    if (!compare(run.balance, loss_floor, Py_GE)) return false;
    if (!compare(run.balance, add(run.initial_balance, run.goal), Py_LT)) return false;
    return compare(round_whole(stake_of(run.step, run.base_unit)), run.max_color, Py_LE);
}

void update_window(Run& run, PyObject* stake) {
    if (!run.live_stats) return;
    call_method(run.live_graph, "update_graph", run.strategy_name, run.spins, run.balances, stake);
    call_method(run.live_graph, "keep_alive");
}

OwnedRef colour_to_bet(Run& run) {
    return require(PyObject_GetItem(run.colors_per_trigger, new_int(run.step_temp - 1)));
}

// The host's chip breakdown of the stake, clicked onto the plan's colour.
void place_stake(Run& run) {
    OwnedRef stake = round2(stake_of(run.step, run.base_unit));
    OwnedRef unit_counts_dict =
        rotamat("find_best_combination", run.casino, run.table, run.currency, stake, run.version);
    OwnedRef pairs = require(PyObject_GetIter(call_method(unit_counts_dict, "items")));
    while (OwnedRef pair = next_item(pairs)) {
        auto [base_unit_1, count] = unpack_pair(pair);
        rotamat("click_at_base_unit", run.casino, run.table, run.currency, base_unit_1, run.balance,
                run.initial_balance, run.version);
        OwnedRef colour = colour_to_bet(run);
        PyObject* found = PyDict_GetItemWithError(run.function_map, colour);  // borrowed
        if (found == nullptr && PyErr_Occurred()) glue::throw_pending();
        OwnedRef func_even_bet = OwnedRef::borrow(found ? found : Py_None);
        // range(count): a count that is not a whole number fails as in Python.
        OwnedRef clicks = require(PyObject_GetIter(call(reinterpret_cast<PyObject*>(&PyRange_Type), count)));
        while (next_item(clicks)) {
            call(func_even_bet, run.casino, run.table);
            host::pause(0.1);
        }
    }
}

void book_stake(Run& run) {
    run.bet_amount = round2(stake_of(run.step, run.base_unit));
    run.balance = round2(subtract(run.balance, round2(run.bet_amount)));
}

// A placed stake is always settled: wait until betting on this spin has
// closed and the table takes bets again, so the outcome read is this spin's.
void wait_for_outcome(Run& run) {
    for (;;) {
        while (!is_true(rotamat("bet_time_closed", run.casino, run.table))) {
        }
        if (is_true(rotamat("can_I_bet", run.casino, run.table))) return;
    }
}

void restart_progression(Run& run) {
    run.step = 1;
    run.step_temp = 1;
    run.spin_temp = 1;
    run.results_wl = require(PyList_New(0));
}

void settle(Run& run) {
    run.result = rotamat("result_check", run.casino, run.table, new_int(1));
    if (compare(get_color(run.result), colour_to_bet(run), Py_EQ)) {
        // Even money: the booked stake comes back and as much again.
        OwnedRef payout_units = multiply(new_int(2), bet_amount_per_step(new_int(run.step)));
        run.balance = add(run.balance, round2(multiply(payout_units, run.base_unit)));
        run.trigger_change = true;
        run.step_temp = 1;
        run.spin_temp = 1;
        append(run.results_wl, new_str("W"));
        if (reset_now(run.step, run.results_wl)) {
            restart_progression(run);
        } else {
            run.spin_temp += 1;
            run.step = (run.step == 6 || run.step == 7) ? run.step - 1 : run.step + 1;
        }
        return;
    }
    // Lost, a zero included.
    append(run.results_wl, new_str("L"));
    run.step = run.step == 1 ? 3 : run.step + 1;
    run.step_temp += 1;
    run.spin_temp += 1;
    if (reset_now(run.step, run.results_wl)) {
        run.trigger_change = true;
        restart_progression(run);
    } else if ((run.spin_temp - 1) % 4 == 0) {
        // The plan is used up.
        run.trigger_change = true;
        run.step_temp = 1;
        run.spin_temp = 1;
    } else {
        run.trigger_change = false;
    }
}

void betting_cycle(Run& run) {
    while (may_bet(run)) {
        // Bets refused: nothing is placed, so nothing is booked or settled.
        if (!is_true(rotamat("can_I_bet", run.casino, run.table))) continue;

        append(run.spins, new_int(run.spin - 1));
        append(run.balances, run.balance);
        update_window(run, run.bet_amount);

        click_centre(run);
        host::pause(0.01);
        click_centre(run);

        if (run.trigger_change) {
            run.colors_per_trigger = read_colour_plan(run.casino, run.table, run.currency, run.balance,
                                                      run.initial_balance, run.version);
        }
        // No plan (a reading without a colour): no bet this pass, and the
        // trigger stays pending so the next placing pass reads again.
        if (!run.colors_per_trigger || run.colors_per_trigger.get() == Py_None) continue;

        place_stake(run);
        book_stake(run);
        wait_for_outcome(run);
        settle(run);

        run.bet_amount = round2(stake_of(run.step, run.base_unit));
        run.spin += 1;
    }
}

// --- close -------------------------------------------------------------------

OwnedRef outcome_text(Run& run) {
    if (compare(run.balance, add(run.initial_balance, run.goal), Py_GE)) return new_str("Won");
    OwnedRef loss_bound = add(subtract(run.initial_balance, run.max_loss), round2(run.bet_amount));
    if (compare(run.balance, loss_bound, Py_LT) && compare(run.balance, run.initial_balance, Py_NE)) {
        return new_str("Lost");
    }
    if (compare(run.balance, run.initial_balance, Py_EQ)) return new_str("Tied");
    return new_str("Table Limit");
}

// The report's sender, read from the environment when the report is sent;
// unset or empty means the default.
OwnedRef support_address() {
    OwnedRef environ = get_attr(global("os"), "environ");
    OwnedRef value = call_method(environ, "get", new_str(kSupportEmailVariable));
    if (value.get() == Py_None || !is_true(value)) return new_str(kDefaultSupportEmail);
    return value;
}

void close(Run& run) {
    // The last point's x is `spin` itself, one past the outcomes read.
    append(run.spins, new_int(run.spin));
    append(run.balances, run.balance);
    update_window(run, new_int(0));

    run.result = outcome_text(run);

    OwnedRef end = call_method(global("time"), "time");
    OwnedRef elapsed = require(PyNumber_Long(subtract(end, run.start)));  // whole seconds, cut towards zero
    OwnedRef total_time = rotamat("format_time", elapsed);

    OwnedRef current_date = call_method(call_method(global("datetime"), "now"), "date");
    OwnedRef formatted_date = call_method(current_date, "strftime", new_str("%d/%m/%Y"));

    rotamat("save_balance", run.spins);
    rotamat("save_balance", run.balances);

    OwnedRef record = new_list({formatted_date.get(), run.casino, run.strategy_name.get(), run.base_unit,
                                run.initial_balance.get(), run.goal.get(), run.balance.get(), run.result.get(),
                                total_time.get()});
    rotamat("save_data", record);

    OwnedRef from_addr = support_address();
    host::send_email({run.casino, run.table, run.to_addr, run.result.get(), run.currency, run.base_unit,
                      run.initial_balance.get(), run.balance.get(), run.goal.get(), total_time.get(),
                      run.strategy_name.get()},
                     from_addr);

    if (run.live_stats) call_method(run.live_graph, "run");
}

}  // namespace

OwnedRef Vesmira_Strategy(const BoundArgs& args) {
    Run run{};
    run.casino = args[0];
    run.table = args[1];
    run.currency = args[2];
    run.base_unit = args[3];
    PyObject* initial_balance = args[4];
    PyObject* goal = args[5];
    PyObject* max_loss = args[6];
    // args[7], `number`, is accepted and not used.
    run.to_addr = args[8];
    run.version = args[9];
    PyObject* live_stats = args[10];

    if (is_refused_casino(run.casino)) {
        refuse_and_exit();
        return glue::none();  // only reached when `os._exit` was replaced and returned
    }
    require_a_stake(run.base_unit);

    set_up(run, initial_balance, goal, max_loss, live_stats);
    betting_cycle(run);
    close(run);
    return glue::none();
}

}  // namespace vesmira
