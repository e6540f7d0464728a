"""The simulated run's chain and its exact figures: the vectorised build
against the state-by-state one, the solver against brute-force enumeration
and against the figures of the previous solver, the pieces of the direct
solve, the iteration, and the refusals."""

from collections import defaultdict
from fractions import Fraction

import numpy as np
import pytest

from tools import chain_builder
from tools import chain_solver
from tools.chain_builder import SUCCESS, Chain, build_system, ordered_system
from tools.chain_solver import exact_success
from tools.strategy_rules import STAKE_UNITS, simulator_settle

pytestmark = pytest.mark.once

# Figures computed once by the previous solver (block elimination by dense
# LAPACK solves, or its two-sided iteration where marked) before the chain
# moved here: (base unit, balance, goal, loss limit), states, probability,
# expected net result, expected spins.
PREVIOUS_DIRECT = [
    ((0.01, 100, 20, 50), 118008, 8.1628104097630115e-25, -49.99042037830128, 107919.94239579639),
    ((0.1, 100, 20, 50), 11415, 0.003879663436085739, -49.63291598867033, 10715.816026741748),
    ((0.5, 100, 20, 50), 2023, 0.3133389216484422, -27.70385599544842, 1196.9465775206802),
    ((1, 100, 20, 50), 973, 0.4968997955015709, -14.62876232999983, 316.4363051071367),
    ((5, 100, 20, 50), 133, 0.6399831512009252, -2.7970493660556146, 12.61560980344552),
    ((2, 100, 10, 30), 223, 0.6734195707000539, -2.1867581553899913, 24.054119705968596),
    ((0.125, 10, 1, 3), 5089, 0.6638766559715102, -0.23350615337208902, 60.48293329284047),
    ((0.35, 50.0, 4.2, 9.99), 588, 0.5571353413791108, -1.7361659077567606, 107.72008291309834),
    ((0.1, 20.004, 1.5, 4), 814, 0.5570624285784015, -0.8818028231052705, 190.9363371006723),
    ((0.03, 37.5, 6.1, 12.34), 10369, 0.003472309755043609, -12.237274521681835, 8807.013964005631),
    ((0.07, 200, 40, 100), 31825, 1.2849626104645013e-07, -99.89292466561747, 30807.95228851941),
    ((0.5, 10, 5, 30), 973, 0.7107589832586108, -4.90952599324547, 212.39665938963515),
    ((0.01, 1.5, 0.5, 1.0), 2294, 0.23622561755318922, -0.6378394632917637, 1377.8468092366752),
    ((1.5, 100.5, 10.25, 20.75), 223, 0.5603308520349378, -1.8836090317451926, 27.65501551733818),
    ((1, 100.5, 10, 30), 523, 0.62752378792974, -4.409150031310536, 95.689712574705),
    ((0.05, 10, 2, 5), 2215, 0.31333892164844196, -2.7703855995448308, 1196.9465775206784),
    ((3, 1000, 200, 500), 3418, 0.1536992186886874, -388.0334148677437, 2793.2411462517925),
    ((0.2, 7, 3.33, 2.5), 394, 0.29962014836083595, -0.5148318221682696, 56.35480834788379),
]
PREVIOUS_ITERATION = [
    ((2, 100, 10, 30), 223, 0.6734195707000757, -2.186758155382465, 24.054119705951415),
    ((0.5, 10, 1, 2), 11, 0.5554815267801327, -0.0683857730544967, 3.350670483273329),
    ((0.25, 10.004, 0.75, 1), 23, 0.4841249310832164, -0.04377449598540123, 4.216852742598743),
    ((0.1, 20, 2, 5), 1057, 0.496899795501762, -1.4628762329973362, 316.43630510689),
]


def force_iteration(monkeypatch):
    monkeypatch.setattr(chain_solver, "DIRECT_MAX_STATES", 0)


@pytest.mark.parametrize(
    "method, config, states, probability, net, spins",
    [("direct", *row) for row in PREVIOUS_DIRECT] + [("iteration", *row) for row in PREVIOUS_ITERATION],
)
def test_figures_agree_with_the_previous_solver(monkeypatch, method, config, states, probability, net, spins):
    if method == "iteration":
        force_iteration(monkeypatch)
    exact = exact_success(*config)
    assert (exact["method"], exact["states"]) == (method, states)
    assert exact["probability"] == pytest.approx(probability, rel=1e-9, abs=1e-9)
    assert exact["expected_net"] == pytest.approx(net, rel=1e-9, abs=1e-9)
    assert exact["expected_spins"] == pytest.approx(spins, rel=1e-9, abs=1e-9)
    assert max(exact["error"], exact["net_error"] / abs(net), exact["spins_error"] / spins) < 1e-9


# Amounts that exercise each kind of balance: all ints, ints mixed with
# floats, stakes and payouts rounded apart (0.125 stakes 0.12 and pays
# 0.25), amounts rounded before use, a loss limit above the balance
# (balances below zero and at zero), a base unit whose
# smallest stake rounds to nothing, a stake that does not divide the range.
BUILD_CONFIGURATIONS = [
    (2, 100, 10, 30),
    (1, 100.5, 10, 30),
    (1.5, 100.5, 10.25, 20.75),
    (0.125, 10, 1, 3),
    (0.1, 20.004, 1.5, 4),
    (0.5, 10, 5, 30),
    (0.01, 1, 0.4, 3),
    (0.004, 1, 0.1, 0.2),
    (0.03, 37.5, 6.1, 12.34),
    (0.35, 50.0, 4.2, 9.99),
    (3, 1000, 200, 500),
    (0.25, 999_999_999_990, 1, 0.5),  # an int balance near the largest amount the commands take
]


def same_system(first, second):
    return (
        first.states() == second.states()
        and first.start == second.start
        and all(
            np.array_equal(getattr(first, name), getattr(second, name))
            for name in ("balances", "progression", "win_to", "lose_to", "win_net", "lose_net")
        )
    )


@pytest.mark.parametrize("config", BUILD_CONFIGURATIONS)
def test_vectorised_build_is_the_state_by_state_build(config):
    """Same states (balances equal as Python numbers), same moves, same
    nets, in the same order."""
    amounts = chain_builder.Amounts(*config)
    vectorised = chain_builder._vectorised_system(amounts, chain_builder._NoBar())
    assert vectorised is not None, "the vectorised build gave way"
    chain = Chain(*config)
    assert chain.build() is None
    assert same_system(vectorised, ordered_system(chain))


@pytest.mark.parametrize(
    "config",
    [
        (10**13, 10**14, 10**13, 2 * 10**13),  # ints too large to stay exact as cents in float64
        (2.0**43, 2.0**46, 2.0**44, 2.0**45),
    ],
)
def test_amounts_beyond_the_vectorised_build_take_the_state_by_state_one(config):
    assert chain_builder._vectorised_system(chain_builder.Amounts(*config), chain_builder._NoBar()) is None
    chain = Chain(*config)
    chain.build()
    assert same_system(build_system(*config), ordered_system(chain))
    assert exact_success(*config)["states"] == len(chain.states) > 0


def test_rounding_to_cents_matches_python_or_gives_way():
    rng = np.random.default_rng(7)
    cents = rng.integers(-(10**9), 10**9, 20000)
    paid = rng.choice([1, 2, 4, 25, 50, 100], 20000)
    # Rounded balance plus a payout, less a stake: the sums the chain meets.
    values = (cents / 100.0 + paid / 100.0) - rng.choice([1, 2, 4, 12, 25], 20000) / 100.0
    rounded = chain_builder._rounded_to_cents(values) / 100.0
    assert rounded.tolist() == [round(value, 2) for value in values.tolist()]
    for unclear in (0.005, 0.125, 1.0049999):
        with pytest.raises(chain_builder._NotVectorisable):
            chain_builder._rounded_to_cents(np.array([1.0, unclear]))


@pytest.mark.parametrize("config", [(0.1, 100, 20, 50), (0.03, 37.5, 6.1, 12.34), (3, 1000, 200, 500)])
def test_direct_solve_in_pieces_equals_one_piece(monkeypatch, config):
    """Ten pieces of at least four bands and a last piece shorter than one
    band, and pieces of four bands (the smallest the solver cuts), against
    the whole chain factored at once."""
    system = build_system(*config)
    band = chain_solver._band(system)
    right = np.column_stack([system.success(), np.ones(len(system)), system.net()])
    monkeypatch.setattr(chain_solver, "CHUNK_STATES", 10**9)
    whole = chain_solver.solve_direct(system, right)
    piece = (len(system) - band // 2) // 10
    assert piece >= 4 * band and len(system) - 10 * piece < band
    for size in (piece, 1):
        monkeypatch.setattr(chain_solver, "CHUNK_STATES", size)
        np.testing.assert_allclose(chain_solver.solve_direct(system, right), whole, rtol=1e-11, atol=1e-13)


def test_corner_of_the_inverse_with_and_without_exchanges():
    """The shortcut through the factors' last rows against solving for unit
    vectors, on factors that did reorder the columns."""
    from scipy.sparse.linalg import splu

    system = build_system(0.5, 10, 5, 30)
    block = chain_solver._matrix(system)[:400, :400].tocsc()
    right = np.random.default_rng(3).random((30, 4))
    plain = chain_solver._inverse_corner_times(splu(block, permc_spec="NATURAL", diag_pivot_thresh=0.0), 30, right)
    reordered = splu(block, permc_spec="COLAMD")
    assert not np.array_equal(reordered.perm_c, np.arange(400))
    np.testing.assert_allclose(chain_solver._inverse_corner_times(reordered, 30, right), plain, rtol=1e-12)
    inverse = np.linalg.inv(block.toarray())
    np.testing.assert_allclose(plain, inverse[-30:, -30:] @ right, rtol=1e-10)


@pytest.fixture
def no_build(monkeypatch):
    """Makes any start of a build fail the test: a refusal must come first."""

    def started(*arguments, **keywords):
        raise AssertionError("the build started")

    monkeypatch.setattr(chain_builder, "_build_vectorised", started)
    monkeypatch.setattr(Chain, "build", started)


# Amounts the solver cannot take within its time and memory, each refused
# from the amounts alone, with the reason given.
REFUSED = [
    (
        "balances far beyond the limit",
        (1, 600_000_000_000, 600_000_000_000, 1000),
        r"^up to 12,000,000,020,100 states: too large for the exact solver \(at most 10,000,000\)",
    ),
    ("just over the limit", (0.01, 4000, 2000, 3500), r"^up to 11,000,100 states: too large"),
    (
        "stakes rounded apart: a band too wide",
        (7.777, 1000, 200, 500),
        r"^a band of up to 62,300 states: too wide for the exact solver \(at most 4,096\)",
    ),
    ("a fraction of a cent: a band too wide", (1.005, 100, 20, 50), r"^a band of up to 8,120 states: too wide"),
    (
        "a wide band holds fewer states",
        (0.333, 100, 20, 50),
        r"^up to 140,100 states: too large for the exact solver \(at most 34,098 with a band of up to 2,740",
    ),
    (
        "ints beyond the vectorised build: state by state",
        (1, 2**46, 100_000, 100_000),
        r"^up to 4,000,100 states: too large for the exact solver \(at most 2,000,000 built state by state\)",
    ),
]


@pytest.mark.parametrize("config, message", [row[1:] for row in REFUSED], ids=[row[0] for row in REFUSED])
def test_too_large_is_refused_before_any_work(no_build, config, message):
    assert chain_builder.size_error(*config) is not None
    with pytest.raises(chain_builder.ChainTooLarge, match=message) as refused:
        exact_success(*config)
    assert chain_builder.size_error(*config) == str(refused.value)


@pytest.mark.parametrize(
    "config",
    [(0.1, 100, 20, 50), (0.125, 10, 1, 3), (0.333, 20, 4, 10)],
    ids=["whole cents", "narrow band", "wide band"],
)
def test_the_limit_follows_the_count_the_amounts_allow(monkeypatch, config):
    """One state fewer than the amounts allow refuses the chain, however few
    it turns out to hold; as many is solved."""
    amounts = chain_builder.Amounts(*config)
    _, spacing, _, lost_to, won_pairs, possible = chain_builder._candidates(amounts)
    band = chain_builder._band_bound(amounts, spacing, len(lost_to) + len(won_pairs))
    scale = max(1.0, band / chain_builder.WHOLE_CENTS_BAND) ** 2
    monkeypatch.setattr(chain_builder, "MAX_STATES", int((possible - 1) * scale))
    assert chain_builder.size_error(*config) is not None
    monkeypatch.setattr(chain_builder, "MAX_STATES", int(possible * scale) + 1)
    assert chain_builder.size_error(*config) is None
    assert 0 < exact_success(*config)["states"] <= possible


def test_a_chain_over_the_limit_once_counted_is_refused(monkeypatch):
    """The count after the build stands behind the one from the amounts."""
    states = exact_success(0.5, 10, 5, 30)["states"]
    monkeypatch.setattr(chain_builder, "_refusal", lambda amounts: None)
    monkeypatch.setattr(chain_builder, "MAX_STATES", states - 1)
    with pytest.raises(ValueError, match=f"^{states:,} states: too large for the exact solver"):
        exact_success(0.5, 10, 5, 30)


def test_state_by_state_exploration_stops_at_the_limit(monkeypatch):
    monkeypatch.setattr(chain_builder, "STATE_BY_STATE_MAX_STATES", 972)
    with pytest.raises(ValueError, match="more than 972 states: too large for the exact solver"):
        Chain(0.5, 10, 5, 30).build()


def enumerate_runs(base_unit, initial_balance, goal, max_loss, depth):
    """Every sequence of wins and losses of a run, followed to its end or to
    `depth` spins, with the full outcome list. Returns the exact probability
    of the runs that reached the goal and of those still going at `depth`."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    won, unfinished = Fraction(0), Fraction(0)
    stack = [(initial_balance, 1, [], Fraction(1), 0)]
    while stack:
        balance, step, results_wl, chance, spins = stack.pop()
        bet_amount = round(STAKE_UNITS[step - 1] * base_unit, 2)
        if not (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal):
            if balance >= initial_balance + goal:
                won += chance
            continue
        if spins == depth:
            unfinished += chance
            continue
        balance = round(balance - bet_amount, 2)
        paid = balance + round(2 * STAKE_UNITS[step - 1] * base_unit, 2)
        stack.append((paid, *simulator_settle(step, results_wl, True), chance * Fraction(18, 37), spins + 1))
        stack.append((balance, *simulator_settle(step, results_wl, False), chance * Fraction(19, 37), spins + 1))
    return won, unfinished


def follow_distribution(base_unit, initial_balance, goal, max_loss, spins):
    """Every run followed spin by spin as a distribution over (balance, step,
    full outcome list since the restart), merging equal ones. Returns the
    expected net result of the runs that ended, the expected number of
    spins counted so far, and the chance of a run still going."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    going = {(initial_balance, 1, ()): 1.0}
    net, expected_spins = 0.0, 0.0
    for _ in range(spins + 1):
        following = defaultdict(float)
        for (balance, step, results_wl), chance in going.items():
            bet_amount = round(STAKE_UNITS[step - 1] * base_unit, 2)
            if not (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal):
                net += chance * (balance - initial_balance)
                continue
            expected_spins += chance
            balance = round(balance - bet_amount, 2)
            paid = balance + round(2 * STAKE_UNITS[step - 1] * base_unit, 2)
            step_won, won = simulator_settle(step, list(results_wl), True)
            following[(paid, step_won, tuple(won))] += chance * 18 / 37
            step_lost, lost = simulator_settle(step, list(results_wl), False)
            following[(balance, step_lost, tuple(lost))] += chance * 19 / 37
        going = following
    return net, expected_spins, sum(going.values())


SMALL_CONFIGURATIONS = [
    ((1, 10, 2, 3), 20),  # every run ends within a few spins
    ((0.5, 10, 1, 2), 40),  # thousands of paths, restarts and long progressions
    ((3, 20, 4, 8), 20),
    ((0.25, 10.004, 0.75, 1), 22),  # rounded amounts
]


@pytest.mark.parametrize("config, depth", SMALL_CONFIGURATIONS)
def test_exact_solver_agrees_with_enumeration(config, depth):
    won, unfinished = enumerate_runs(*config, depth)
    assert unfinished < 1e-3
    exact = exact_success(*config)
    assert exact["method"] == "direct" and exact["error"] < 1e-12
    assert float(won) - 1e-12 <= exact["probability"] <= float(won + unfinished) + 1e-12


@pytest.mark.parametrize(
    "config, probability",
    [
        ((5, 100, 0, 50), 1.0),  # goal reached before any spin
        ((5, 100, -3, 50), 1.0),
        ((5, 100, 20, 4.99), 0.0),  # the first stake does not fit above the loss floor
    ],
)
def test_runs_without_a_spin(config, probability):
    exact = exact_success(*config)
    assert exact == {
        "probability": probability,
        "expected_net": 0.0,
        "expected_spins": 0.0,
        "states": 0,
        "error": 0.0,
        "net_error": 0.0,
        "spins_error": 0.0,
        "method": "no spin",
    }


@pytest.mark.parametrize("config", [c for c, _ in SMALL_CONFIGURATIONS])
@pytest.mark.parametrize("method", ["direct", "iteration"])
def test_expected_net_and_spins_agree_with_enumeration(monkeypatch, config, method):
    """Both solvers' expected net result and expected spins against the
    runs followed spin by spin until almost none is still going."""
    net, spins, going = follow_distribution(*config, 3000)
    assert going < 1e-12
    if method == "iteration":
        force_iteration(monkeypatch)
    exact = exact_success(*config)
    assert exact["method"] == method
    assert exact["net_error"] < 1e-8 and exact["spins_error"] < 1e-8
    assert exact["expected_net"] == pytest.approx(net, rel=1e-9, abs=1e-9)
    assert exact["expected_spins"] == pytest.approx(spins, rel=1e-9)


def test_expected_net_is_the_house_edge_on_the_money_staked():
    """A fair single-zero wheel takes 1/37 of every stake on average, so the
    expected net result is -1/37 of the expected money staked; the chain's
    net and the stake per state, solved apart, must agree."""
    amounts = chain_builder.Amounts(0.5, 10, 1, 2)
    system = build_system(0.5, 10, 1, 2)
    staked = np.array([amounts.stakes[step] for _, step, _ in system.states()])
    solution = chain_solver.solve_direct(system, np.column_stack([system.net(), staked]))
    assert solution[system.start, 0] == pytest.approx(-solution[system.start, 1] / 37, rel=1e-9)
    assert exact_success(0.5, 10, 1, 2)["expected_net"] == pytest.approx(solution[system.start, 0], rel=1e-12)


def test_iteration_brackets_the_direct_solution(monkeypatch):
    direct = exact_success(2, 100, 10, 30)
    force_iteration(monkeypatch)
    iterated = exact_success(2, 100, 10, 30)
    assert iterated["method"] == "iteration" and iterated["error"] <= 1e-12
    assert abs(iterated["probability"] - direct["probability"]) <= iterated["error"] + 1e-12
    assert abs(iterated["expected_spins"] - direct["expected_spins"]) <= iterated["spins_error"] + 1e-9
    assert abs(iterated["expected_net"] - direct["expected_net"]) <= iterated["net_error"] + 1e-9


def test_stakes_that_round_to_nothing_are_refused():
    with pytest.raises(ValueError, match="no positive stake"):
        exact_success(0.001, 100, 10, 50)


def follow_chain(chain, numbers):
    """The chain's path on given wheel numbers: the answer and the spins used."""
    state = chain.start()
    used = 0
    while isinstance(state, tuple):
        won, lost = chain.moves(state)
        state = won if 1 <= numbers[used] <= 18 else lost
        used += 1
        if not chain.bets(state[0], state[1]):
            state = chain.absorbed(state[0])
    return ("yes" if state == SUCCESS else "no"), used


@pytest.mark.parametrize(
    "config",
    [
        (0.125, 10, 1, 3),
        (0.35, 50.0, 4.2, 9.99),
        (0.1, 20.004, 1.5, 4),
        (1, 100, 10, 30),
    ],
)
def test_chain_moves_are_the_simulators_moves(monkeypatch, config):
    """On the same wheel numbers the chain and the product's simulator end
    after the same spin with the same answer, rounding included."""
    import random

    import Percentages
    import Vesmira

    chain = Chain(*config)
    source = random.Random(5)
    drawn = []

    def recorded_spin():
        drawn.append(source.randrange(37))
        return drawn[-1]

    monkeypatch.setattr(Percentages, "spin_wheel", recorded_spin)
    for _ in range(300):
        drawn.clear()
        answer = Vesmira.Vesmira_Simulator(*config)
        assert (answer, len(drawn)) == follow_chain(chain, drawn)
