"""The Vesmira roulette strategy: a live run at a casino table through the
host's modules, offline simulation, success percentage and base unit search.

The module's own functions carry no docstrings (`__doc__` is None and
`inspect.signature` fails on them); this stub is their reference.

Importing it imports the host's modules `Rotamat`, `Percentages` and
`Live_Graph` by these names (they must be importable then), and
`pyautogui` and `pynput`, which need an X display (or the platform's
desktop). Every function runs to its end on the calling thread and holds
the interpreter's lock while its own code runs; other Python threads run
only while something it calls (a host function, a sleep, the window)
releases the lock: with a wheel written in C an estimate keeps the host's
other threads (a GUI's included) waiting until it returns; with a wheel
written in Python they run between spins. Ctrl-C stops an estimate either
way. Exceptions from host functions pass through unchanged, with one
traceback entry `Vesmira.<function>`.

Timing contract of a live run: the run never sleeps to wait for the table;
it only polls. `Rotamat.can_I_bet` must return once bets are open (and
true), `Rotamat.bet_time_closed` once the number of the spin just bet is in
(and true), so that the next `Rotamat.result_check(casino, table, 1)` gives
that number. A host whose functions answer at once makes the run spin
through millions of calls and book a later spin's number against its bet.
"""
# One-argument functions take their argument by position only; the others
# take theirs by position or by keyword.
from os import PathLike
from typing import Any, Literal, Sequence

_Colour = Literal["red", "black"]

def read_data_from_file(file_path: str | bytes | PathLike[str] | PathLike[bytes], /) -> Any:
    """The JSON value held in the file (decoded with `json.load`, the
    platform's default encoding), or None for a file of 0 bytes (which is
    not opened). Prints nothing; FileNotFoundError, JSONDecodeError and
    UnicodeDecodeError pass through."""

def get_color(result: object, /) -> _Colour | Literal[0]:
    """"red" or "black" for a wheel number 1 to 36 (by Python equality, so
    3.0 and True count), else the integer 0 (zero, 37, "3", None, ...)."""

def colors_bet(casino: str, table: str, currency: str, balance: float, initial_balance: float,
               version: object) -> list[_Colour] | None:
    """The plan of four colours to bet next, read from the table's two
    newest numbers: `Rotamat.result_check(casino, table, 1)` and `(…, 2)`.

    Colours older, newer: red, black -> red, red, black, red; red, red ->
    red, black, black, black; black, black -> black, red, red, red; black,
    red -> black, black, red, black. A zero is passed over: when bets are
    open (`can_I_bet`) it selects the smallest chip (`get_base_units`,
    `click_at_base_unit`), clicks black, waits 0.1 s, clicks undo, then waits
    for the next number (`bet_time_closed`, `can_I_bet`) and reads position
    1 again. Returns None for the casino "Stake_us" (no host call at all) or
    a number outside 0 to 36. Prints nothing."""

def bet_amount_per_step(step: object, /) -> int | None:
    """Base units staked at progression step 1 to 7: 1, 2, 2, 1, 2, 2, 4;
    None for any other value."""

def can_I_reset(step: float, results_wl: Sequence[str]) -> bool | None:
    """Whether the progression restarts at step 1, given the step and the
    outcomes since the last restart ("W"/"L", oldest first, the newest just
    appended): step 1 never; step 2 when the newest is "W" (else None);
    steps 3 to 7 on two "W" among the newest three; beyond 7 always. An
    empty list at step 2 raises IndexError."""

def Vesmira_Strategy(casino: str, table: str, currency: str, base_unit: float, initial_balance: float,
                     goal: float, max_loss: float, number: object, to_addr: str, version: object,
                     liveStats: object) -> None:
    """One live run at a table, played through `Rotamat` until the goal,
    the loss limit or the table maximum stops it; returns None.

    Arguments: `casino`, `table`, `currency` (the host's own texts, passed
    to every host call); `base_unit` (money per progression unit, used as
    given); `initial_balance`, `goal` (profit that ends the run) and
    `max_loss` (loss the balance may not pass), rounded to cents; `number`
    (not used); `to_addr` (the report's recipient); `version` (passed to
    the chip functions); `liveStats` (true: a `Live_Graph.LiveGraph` window
    "Live Stats" is opened, updated after every bet, and its `run()` is the
    run's last call).

    Casino "Stake_us": an error dialog ("Ostrel"), then the whole process
    ends with status 0 (`os._exit(0)`, no clean-up) — nothing of the run.

    Otherwise: `max_bets` once; while `is_light`, `mute` once and
    `speak_message` twice 7 s apart; then every pass: `can_I_bet` (false:
    the stake is still booked, nothing clicked), two `click_at` at the
    screen's centre 0.01 s apart (from `pyautogui.size()`), a plan from
    `colors_bet` when due, `find_best_combination(stake)`, and per chip
    `click_at_base_unit` and `click_on_red`/`click_on_black` count times with
    0.1 s after each; then `bet_time_closed` and `can_I_bet` (both true:
    `result_check(…, 1)` is read as this bet's number). At the end:
    `format_time`, `save_balance` twice (x values, balances), `save_data`
    (nine items), `send_email` (eleven values and `from_addr`). Prints
    nothing. Any host exception ends the run: nothing saved, no report."""

def Vesmira_Simulator(base_unit: float, initial_balance: float, goal: float,
                      max_loss: float) -> Literal["yes", "no"]:
    """One offline run on numbers from `Percentages.spin_wheel()` (one call
    per spin; 1 to 18 wins, anything else loses): "yes" when it reached
    `initial_balance` + `goal`, "no" when the next stake would pass the
    loss limit. Prints nothing; touches no table. A run that could never end
    is refused with ValueError before its first spin: every stake rounding
    to 0, or no loss floor (an infinite `max_loss`)."""

def Vesmira_Percentage(base_unit: float, initial_balance: float, goal: float, max_loss: float,
                       quiet: object) -> float:
    """Percentage (0.0 to 100.0, two decimals) of 10000 simulated runs that
    reach the goal. Unless `quiet` is true, first prints "Please wait while
    calculating the probability ...". Ctrl-C stops it (KeyboardInterrupt)."""

def Vesmira_Optimal_Base_Unit(casino: str, table: str, currency: str, initial_balance: float, goal: float,
                              max_loss: float) -> tuple[Any, float]:
    """(chip, percentage): the chip of `Rotamat.get_base_units(casino,
    table, currency)` with the best success percentage, the first one on a
    tie. Chips above the goal, the balance or the loss limit score 0.0
    without a simulation. Prints "Please wait while calculating the optimal
    base unit ..." first. An empty chip list raises ValueError."""
