// Vesmira_Strategy: the live run at a table. Set-up, then the betting cycle
// until a stop test fails, then the close with the run record and report.
//
// The amounts are kept as Money, the simulator's money vocabulary: ints stay
// ints and floats round exactly as the host's Python would round them, and
// any other amount goes through Python's own operators and the built-in
// round. The host is handed each amount as the int, float or object that the
// same Python expressions would give. The progression moves by the live run's
// own table (rules.hpp).
#include "strategy/history_reader.hpp"
#include "strategy/money.hpp"
#include "strategy/rules.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "glue/iteration.hpp"
#include "host_interface/host_calls.hpp"

#include <utility>

namespace vesmira {

namespace {

using glue::append;
using glue::call;
using glue::call_method;
using glue::compare;
using glue::get_attr;
using glue::is_true;
using glue::new_int;
using glue::new_list;
using glue::next_item;
using glue::require;
using glue::unpack_pair;
using host::call_rotamat;
using rules::stake_units;

// round(x): to a whole number, the built-in looked up as Python code of the
// module would.
OwnedRef round_whole(const Money& x) { return call(global(globals().round), x.to_python()); }

// --- the run state -------------------------------------------------------------

// The locals of one call: nothing survives it.
struct Run {
    Run(glue::Ref casino_argument, glue::Ref table_argument, glue::Ref currency_argument, glue::Ref base_unit_argument,
        glue::Ref to_addr_argument, glue::Ref version_argument) noexcept
        : casino(casino_argument),
          table(table_argument),
          currency(currency_argument),
          base_unit(base_unit_argument),
          to_addr(to_addr_argument),
          version(version_argument) {}

    // Arguments used unchanged.
    glue::Ref casino;
    glue::Ref table;
    glue::Ref currency;
    glue::Ref base_unit;
    glue::Ref to_addr;
    glue::Ref version;

    glue::Ref strategy_name = globals().strategy_name;  // "Vesmira", shown in the window and the report
    Money base_unit_amount;                             // base_unit as money, for the stakes
    OwnedRef start;                                     // time.time() at entry, for the run's duration
    OwnedRef function_map;                              // colour text -> host click function for that colour
    OwnedRef screen_width;                              // screen size, for the clicks at the centre
    OwnedRef screen_height;
    Money initial_balance;           // rounded at entry, then fixed
    Money balance;                   // the run's own ledger
    Money goal;                      // profit target over initial_balance, rounded
    Money max_loss;                  // how far initial_balance may fall, rounded
    bool trigger_change = true;      // a new plan is read before the next bet
    rules::Progression progression;  // the step and the outcomes since the last restart
    long spin = 1;                   // one more than the outcomes read
    long spin_temp = 1;              // spins of the current plan
    long step_temp = 1;              // position, from 1, of the plan's colour to bet next
    OwnedRef spins;                  // graph x values, handed to the window by reference
    OwnedRef balances;               // graph balances, likewise
    OwnedRef max_color;              // the table's largest stake on red or black
    Money bet_amount;                // the next stake
    OwnedRef live_stats;             // the liveStats argument, asked for its truth at each use
    OwnedRef live_graph;             // the live statistics window, when opened at set-up
    OwnedRef colors_per_trigger;     // the current plan; unset until the first plan is read
    OwnedRef result;                 // winning number, at the end the outcome text
};

// --- set-up ------------------------------------------------------------------

// The refused casino: an error dialog, then the whole process ends.
void refuse_and_exit() {
    const Globals& g = globals();
    OwnedRef root = call(get_attr(global(g.tk), g.Tk));
    call_method(root, g.withdraw);
    call_method(root, g.attributes, g.topmost, glue::boolean(true));
    OwnedRef showerror = get_attr(global(g.messagebox), g.showerror);
    glue::call_with_keywords(showerror, {g.refusal_title, g.refusal_message}, {root}, g.parent_keyword);
    host::pause(new_int(1));
    call_method(root, g.destroy);
    call(get_attr(global(g.os), g.exit), new_int(0));
}

void click_centre(Run& run) {
    OwnedRef x = require(PyNumber_TrueDivide(run.screen_width.get(), new_int(2).get()));
    OwnedRef y = require(PyNumber_TrueDivide(run.screen_height.get(), new_int(2).get()));
    call_rotamat(host::rotamat().click_at, x, y);
}

// While the host reports the table as light: mute it and speak the message
// pair once, then only poll.
void wait_while_light(Run& run) {
    bool mute_called = false;   // the table has been muted
    bool message_told = false;  // the message pair has been spoken
    while (is_true(call_rotamat(host::rotamat().is_light, run.casino, run.table))) {
        if (!mute_called) {
            call_rotamat(host::rotamat().mute, run.casino, run.table);
            mute_called = true;
        }
        if (!message_told) {
            call_rotamat(host::rotamat().speak_message);
            host::pause(new_int(7));
            call_rotamat(host::rotamat().speak_message);
            message_told = true;
        }
    }
}

void set_up(Run& run, glue::Ref initial_balance, glue::Ref goal, glue::Ref max_loss, glue::Ref live_stats) {
    const Globals& g = globals();
    run.start = host::clock();

    run.function_map = require(PyDict_New());
    glue::check(
        PyDict_SetItem(run.function_map.get(), g.black, host::rotamat_function(host::rotamat().click_on_black).get()));
    glue::check(
        PyDict_SetItem(run.function_map.get(), g.red, host::rotamat_function(host::rotamat().click_on_red).get()));

    auto [width, height] = unpack_pair(host::screen_size());
    run.screen_width = std::move(width);
    run.screen_height = std::move(height);

    run.initial_balance = round2(Money::from_python(initial_balance));
    run.balance = run.initial_balance;
    run.max_loss = round2(Money::from_python(max_loss));
    run.goal = round2(Money::from_python(goal));

    run.spins = new_list({});
    run.balances = new_list({});

    // The table's maxima by kind of bet; index 6 is the one on a colour.
    OwnedRef max_bets = call_rotamat(host::rotamat().max_bets, run.casino, run.table);
    run.max_color = require(PyObject_GetItem(max_bets.get(), new_int(6).get()));

    run.bet_amount = stake(stake_units(run.progression.step()), run.base_unit_amount);

    wait_while_light(run);

    run.live_stats = live_stats.owned();
    if (is_true(run.live_stats)) {
        OwnedRef initial = run.initial_balance.to_python();
        run.live_graph = host::new_live_graph(g.live_stats_title, run.strategy_name, g.icon_path, initial);
        // The first point: x 0 at the starting balance, before any bet.
        host::call_host_method(run.live_graph, g.update_graph, run.strategy_name, new_list({new_int(0)}),
                               new_list({initial}), new_int(0));
        host::call_host_method(run.live_graph, g.keep_alive);
    }
}

// --- betting cycle -------------------------------------------------------------

// The three stop tests, in order; a later one is not evaluated once one fails.
bool may_bet(Run& run) {
    if (!(run.balance >= (run.initial_balance - run.max_loss) + run.bet_amount)) return false;
    if (!(run.balance < run.initial_balance + run.goal)) return false;
    // The stake unrounded: bet_amount_per_step(step) * base_unit.
    const Money unrounded = times(stake_units(run.progression.step()), run.base_unit_amount);
    return compare(round_whole(unrounded), run.max_color, Py_LE);
}

// Whether a use of the window goes ahead: liveStats is asked for its truth at
// each use, as `if liveStats:` in Python would ask it. The window opened at
// set-up is the only one, so a liveStats that turns true later has none.
bool uses_window(const Run& run) { return is_true(run.live_stats) && run.live_graph.get() != nullptr; }

void update_window(Run& run, glue::Ref stake) {
    if (!uses_window(run)) return;
    const Globals& g = globals();
    host::call_host_method(run.live_graph, g.update_graph, run.strategy_name, run.spins, run.balances, stake);
    host::call_host_method(run.live_graph, g.keep_alive);
}

OwnedRef colour_to_bet(Run& run) {
    return require(PyObject_GetItem(run.colors_per_trigger.get(), new_int(run.step_temp - 1).get()));
}

// The host's chip breakdown of the stake, clicked onto the plan's colour.
void place_stake(Run& run) {
    OwnedRef amount = stake(stake_units(run.progression.step()), run.base_unit_amount).to_python();
    // chip -> how many of it make up the stake
    OwnedRef unit_counts_dict =
        call_rotamat(host::rotamat().find_best_combination, run.casino, run.table, run.currency, amount, run.version);
    OwnedRef pairs = require(PyObject_GetIter(call_method(unit_counts_dict, globals().items).get()));
    while (OwnedRef pair = next_item(pairs)) {
        auto [base_unit_1, count] = unpack_pair(pair);  // a chip, and how many of it
        call_rotamat(host::rotamat().click_at_base_unit, run.casino, run.table, run.currency, base_unit_1,
                     run.balance.to_python(), run.initial_balance.to_python(), run.version);
        OwnedRef colour = colour_to_bet(run);
        // The host's click on the plan's colour field, one chip per call.
        OwnedRef func_even_bet = glue::dict_get(run.function_map, colour);
        if (!func_even_bet) func_even_bet = glue::none();
        // range(count): a count that is not a whole number fails as in Python.
        OwnedRef clicks =
            require(PyObject_GetIter(call(glue::Ref::borrow(reinterpret_cast<PyObject*>(&PyRange_Type)), count).get()));
        while (next_item(clicks)) {
            host::call_host(func_even_bet, run.casino, run.table);
            host::pause(glue::new_float(0.1));
        }
    }
}

void book_stake(Run& run) {
    run.bet_amount = stake(stake_units(run.progression.step()), run.base_unit_amount);
    run.balance = round2(run.balance - round2(run.bet_amount));
}

// A placed stake is always settled: wait until betting on this spin has
// closed and the table takes bets again, so the outcome read is this spin's.
void wait_for_outcome(Run& run) {
    for (;;) {
        while (!is_true(call_rotamat(host::rotamat().bet_time_closed, run.casino, run.table))) {}
        if (is_true(call_rotamat(host::rotamat().can_I_bet, run.casino, run.table))) return;
    }
}

void settle(Run& run) {
    run.result = call_rotamat(host::rotamat().result_check, run.casino, run.table, new_int(1));
    const bool won = compare(get_color(run.result), colour_to_bet(run), Py_EQ);
    if (won) {
        // Even money: the booked stake comes back and as much again.
        run.balance = run.balance + stake(2 * stake_units(run.progression.step()), run.base_unit_amount);
        run.trigger_change = true;
        run.step_temp = 1;
        run.spin_temp = 1;
        if (!run.progression.live_settle(true)) run.spin_temp += 1;
        return;
    }
    // Lost, a zero included.
    const bool restarted = run.progression.live_settle(false);
    run.step_temp += 1;
    run.spin_temp += 1;
    if (restarted || (run.spin_temp - 1) % 4 == 0) {
        // A new plan: after a restart, or when this one is used up.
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
        if (!is_true(call_rotamat(host::rotamat().can_I_bet, run.casino, run.table))) continue;

        append(run.spins, new_int(run.spin - 1));
        append(run.balances, run.balance.to_python());
        update_window(run, run.bet_amount.to_python());

        click_centre(run);
        host::pause(glue::new_float(0.01));
        click_centre(run);

        if (run.trigger_change) {
            run.colors_per_trigger = read_colour_plan(run.casino, run.table, run.currency, run.balance.to_python(),
                                                      run.initial_balance.to_python(), run.version);
        }
        // No plan (a reading without a colour): no bet this pass, and the
        // trigger stays pending so the next placing pass reads again.
        if (!run.colors_per_trigger || run.colors_per_trigger.get() == Py_None) continue;

        place_stake(run);
        book_stake(run);
        wait_for_outcome(run);
        settle(run);

        run.bet_amount = stake(stake_units(run.progression.step()), run.base_unit_amount);
        run.spin += 1;
    }
}

// --- close -------------------------------------------------------------------

glue::Ref outcome_text(const Run& run) {
    const Globals& g = globals();
    if (run.balance >= run.initial_balance + run.goal) return g.Won;
    const Money loss_bound = (run.initial_balance - run.max_loss) + round2(run.bet_amount);
    if (run.balance < loss_bound && run.balance != run.initial_balance) return g.Lost;
    if (run.balance == run.initial_balance) return g.Tied;
    return g.Table_Limit;
}

// The report's sender, read from the environment when the report is sent;
// unset or empty means the default.
OwnedRef support_address() {
    const Globals& g = globals();
    OwnedRef environment = get_attr(global(g.os), g.os_environ);
    OwnedRef value = call_method(environment, g.get, g.support_email_variable);
    if (value.get() == Py_None || !is_true(value)) return g.default_support_email.owned();
    return value;
}

void close(Run& run) {
    // The last point's x is `spin` itself, one past the outcomes read.
    const Globals& g = globals();
    append(run.spins, new_int(run.spin));
    append(run.balances, run.balance.to_python());
    update_window(run, new_int(0));

    run.result = outcome_text(run).owned();

    OwnedRef end = host::clock();
    OwnedRef elapsed = require(PyNumber_Long(
        require(PyNumber_Subtract(end.get(), run.start.get())).get()));  // whole seconds, cut towards zero
    OwnedRef total_time = call_rotamat(host::rotamat().format_time, elapsed);

    OwnedRef current_date = call_method(call_method(global(g.datetime), g.now), g.date);
    OwnedRef formatted_date = call_method(current_date, g.strftime, g.date_format);

    call_rotamat(host::rotamat().save_balance, run.spins);
    call_rotamat(host::rotamat().save_balance, run.balances);

    OwnedRef initial_balance = run.initial_balance.to_python();
    OwnedRef goal = run.goal.to_python();
    OwnedRef balance = run.balance.to_python();
    OwnedRef record = new_list({formatted_date, run.casino, run.strategy_name, run.base_unit, initial_balance, goal,
                                balance, run.result, total_time});
    call_rotamat(host::rotamat().save_data, record);

    OwnedRef from_addr = support_address();
    host::send_email({run.casino, run.table, run.to_addr, run.result, run.currency, run.base_unit, initial_balance,
                      balance, goal, total_time, run.strategy_name},
                     from_addr);

    if (uses_window(run)) host::call_host_method(run.live_graph, g.run);
}

}  // namespace

GLUE_FUNCTION(Vesmira_Strategy, casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
              version, liveStats) {
    // `number` is accepted and not used.
    Run run(args.casino, args.table, args.currency, args.base_unit, args.to_addr, args.version);
    run.base_unit_amount = Money::from_python(run.base_unit);

    if (is_refused_casino(run.casino)) {
        refuse_and_exit();
        return glue::none();  // only reached when `os._exit` was replaced and returned
    }
    require_a_stake(run.base_unit_amount);

    set_up(run, args.initial_balance, args.goal, args.max_loss, args.liveStats);
    betting_cycle(run);
    close(run);
    return glue::none();
}

}  // namespace vesmira
