// colors_bet: the colour plan read from the table's two newest numbers.
#include "strategy/history_reader.hpp"
#include "strategy/colour.hpp"
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "host_interface/host_calls.hpp"

#include <array>
#include <utility>

namespace vesmira {

namespace {

using glue::compare;
using glue::new_int;
using host::call_rotamat;

// The plan for the colours of the two kept numbers, older first; rows are
// tried in this order. Differing colours: older, older, newer, older; equal
// colours: that colour once, then the other three times.
struct PlanRow {
    Colour older;
    Colour newer;
    std::array<Colour, 4> plan;
};
constexpr Colour kRed = Colour::red;
constexpr Colour kBlack = Colour::black;
constexpr std::array<PlanRow, 4> kPlanTable = {{
    {kRed, kBlack, {kRed, kRed, kBlack, kRed}},
    {kRed, kRed, {kRed, kBlack, kBlack, kBlack}},
    {kBlack, kBlack, {kBlack, kRed, kRed, kRed}},
    {kBlack, kRed, {kBlack, kBlack, kRed, kBlack}},
}};

// The colours' texts as a new list.
template <std::size_t N>
OwnedRef list_of_texts(const std::array<Colour, N>& colours) {
    OwnedRef list = glue::new_list({});
    for (const Colour colour : colours) glue::append(list, colour_value(colour));
    return list;
}

// Lets the current spin pass so that a new number comes up; both answers are
// ignored.
void wait_for_next_spin(glue::Ref casino, glue::Ref table) {
    call_rotamat(host::rotamat().bet_time_closed, casino, table);
    call_rotamat(host::rotamat().can_I_bet, casino, table);
}

// A zero is not used. While bets can be placed, the smallest chip goes on
// black and is taken back at once (the table sees activity), then the
// current spin is let pass.
void handle_zero(glue::Ref casino, glue::Ref table, glue::Ref currency, glue::Ref balance, glue::Ref initial_balance,
                 glue::Ref version) {
    if (!glue::is_true(call_rotamat(host::rotamat().can_I_bet, casino, table))) return;
    // The table's chips.
    OwnedRef base_units_available = call_rotamat(host::rotamat().get_base_units, casino, table, currency);
    OwnedRef smallest = glue::call(global(globals().min), base_units_available);
    call_rotamat(host::rotamat().click_at_base_unit, casino, table, currency, smallest, balance, initial_balance,
                 version);
    call_rotamat(host::rotamat().click_on_black, casino, table);
    host::pause(glue::new_float(0.1));
    call_rotamat(host::rotamat().click_at_undo, casino, table, balance, initial_balance);
    wait_for_next_spin(casino, table);
}

}  // namespace

bool is_refused_casino(glue::Ref casino) { return compare(casino, globals().Stake_us, Py_EQ); }

OwnedRef read_colour_plan(glue::Ref casino, glue::Ref table, glue::Ref currency, glue::Ref balance,
                          glue::Ref initial_balance, glue::Ref version) {
    if (is_refused_casino(casino)) return glue::none();

    long n = 1;                       // history position to read next; 1 is the newest number
    bool zero = false;                // the last number read was a zero
    std::array<OwnedRef, 2> results;  // the two numbers kept, in the order read
    const OwnedRef zero_pocket = new_int(0);

    while (n <= 2) {
        OwnedRef result;
        if (zero && n == 2) {
            // The zero stood at position 2: after the wait the number kept
            // first has moved to position 2, and the new newest one is read.
            result = call_rotamat(host::rotamat().result_check, casino, table, new_int(1));
        } else {
            if (zero) {
                // The zero was the newest number and nothing is kept yet:
                // let one more spin pass and start the reading over, so the
                // same number is never read twice without a spin between.
                wait_for_next_spin(casino, table);
                zero = false;
            }
            result = call_rotamat(host::rotamat().result_check, casino, table, new_int(n));
        }
        if (compare(result, zero_pocket, Py_EQ)) {
            zero = true;
            handle_zero(casino, table, currency, balance, initial_balance, version);
            continue;
        }
        results[static_cast<std::size_t>(n - 1)] = std::move(result);
        ++n;
    }

    // Read newest first; after a zero the order read is already older first.
    // Their colours, older first, make `color_results`, matched against the
    // plan table's rows.
    if (!zero) std::swap(results[0], results[1]);

    OwnedRef older = get_color(results[0]);
    OwnedRef newer = get_color(results[1]);
    OwnedRef color_results = glue::new_list({older, newer});
    for (const PlanRow& row : kPlanTable) {
        OwnedRef row_colours = list_of_texts(std::array<Colour, 2>{row.older, row.newer});
        if (compare(color_results, row_colours, Py_EQ)) return list_of_texts(row.plan);
    }
    return glue::none();
}

GLUE_FUNCTION(colors_bet, casino, table, currency, balance, initial_balance, version) {
    return read_colour_plan(args.casino, args.table, args.currency, args.balance, args.initial_balance, args.version);
}

}  // namespace vesmira
