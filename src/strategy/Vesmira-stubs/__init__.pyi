"""The Vesmira roulette strategy: a live run at a casino table through the
host's modules, offline simulation, success percentage and base unit search.

The module's own functions carry no docstrings (`__doc__` is None; only
the one-argument functions show a signature, such as `(result, /)`, to
`inspect.signature` and `help()`); this stub is their reference.

Importing it imports the host's modules `Rotamat`, `Percentages` and
`Live_Graph` by these names (they must be importable then), and
`pyautogui` and `pynput`, which need an X display (or the platform's
desktop). Every function runs to its end on the calling thread and holds
the interpreter's lock while its own code runs; other Python threads run
only while something it calls (a host function, a sleep, the window)
releases the lock. Ctrl-C stops an estimate within a few milliseconds,
and a live run or `colors_bet` as soon as the host function, click, pause
or window call during which it arrived returns, whatever the host is
compiled with: KeyboardInterrupt, and no further host call.
Exceptions from host functions pass through unchanged, with one traceback
entry `Vesmira.<function>`.

A live run never sleeps to wait for the table; it only asks. The host's
`Rotamat.can_I_bet` must return once bets are open (and true), and
`Rotamat.bet_time_closed` once the number of the spin just bet is in (and
true), so that the next `Rotamat.result_check(casino, table, 1)` gives that
number. The host guide's pages on the contract, timing and failures say
the rest.
"""

# One-argument functions take their argument by position only; the others
# take theirs by position or by keyword.
from os import PathLike
from collections.abc import Sequence
from typing import Any, Literal

_Colour = Literal["red", "black"]

def read_data_from_file(file_path: str | bytes | PathLike[str] | PathLike[bytes], /) -> Any:
    """The JSON value held in the file, or None for a file of 0 bytes.

    The file is decoded with `json.load` in the platform's default
    encoding; a file of 0 bytes is not opened. Prints nothing;
    FileNotFoundError, JSONDecodeError and UnicodeDecodeError pass
    through. An `open` put in the module's place (`Vesmira.open`) or the
    builtins' is used as a `with` statement uses it: when its context
    manager suppresses the error of the read, the call raises
    UnboundLocalError ("cannot access local variable 'data' where it is not
    associated with a value"), as the same Python code would."""

def get_color(result: object, /) -> _Colour | Literal[0]:
    """The colour "red" or "black" of a wheel number 1 to 36 (by Python equality, so
    3.0 and True count), else the integer 0 (zero, 37, "3", None, ...)."""

def colors_bet(
    casino: str, table: str, currency: str, balance: float, initial_balance: float, version: object
) -> list[_Colour] | None:
    """The plan of four colours to bet next, from the table's two newest
    numbers.

    The numbers are `Rotamat.result_check(casino, table, 1)` and
    `result_check(casino, table, 2)`.

    Colours older, newer: red, black -> red, red, black, red; red, red ->
    red, black, black, black; black, black -> black, red, red, red; black,
    red -> black, black, red, black. A zero is passed over: `can_I_bet` is
    asked, and when bets are open it selects the smallest chip
    (`get_base_units`, `click_at_base_unit`), clicks black, waits 0.1 s,
    clicks undo, then lets one round pass (`bet_time_closed`, then
    `can_I_bet`); when bets are closed it does neither. A zero at position
    2 is replaced by position 1 read again: after that round, the new
    newest number (the number kept first is now at position 2); with bets
    closed, at once, so it may be the kept number again. A zero at
    position 1 lets one more round pass (`bet_time_closed`, `can_I_bet`)
    and the reading starts over at position 1: two rounds waited when bets
    were open at the zero, one when they were closed. A zero read again
    repeats this. Returns None for the casino "Stake_us" (no host call at
    all) or a number outside 0 to 36. Prints nothing. Ctrl-C ends it with
    KeyboardInterrupt as soon as the host call or pause during which it
    arrived returns: no chip is clicked after it."""

def bet_amount_per_step(step: object, /) -> int | None:
    """Base units staked at progression step 1 to 7: 1, 2, 2, 1, 2, 2, 4;
    None for any other value."""

def can_I_reset(step: float, results_wl: Sequence[str]) -> bool | None:
    """Whether the progression restarts at step 1, given the step and the
    outcomes since the last restart ("W"/"L", oldest first, the newest just
    appended): step 1 never; step 2 when the newest is "W" (else None);
    steps 3 to 7 on two "W" among the newest three; beyond 7 always. An
    empty list at step 2 raises IndexError."""

def Vesmira_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: object,
    to_addr: str,
    version: object,
    liveStats: object,
) -> None:
    """One live run at a table, played through the host's `Rotamat`.

    The run bets until the goal, the loss limit or the table maximum stops
    it, then stores the run and has the host send a report; it returns
    None.

    Arguments: `casino`, `table`, `currency` (the host's own texts, passed
    to every host call); `base_unit` (money per progression unit, used as
    given: a stake is the step's units times it, rounded to cents);
    `initial_balance`, `goal` (the profit that ends the run) and `max_loss`
    (how far the balance may fall below `initial_balance`), rounded to
    cents; `number` (not used); `to_addr` (the report's recipient);
    `version` (passed to `colors_bet`, `find_best_combination` and
    `click_at_base_unit`); `liveStats` (true: a `Live_Graph.LiveGraph`
    window "Live Stats" is opened and updated, and its `run()` is the run's
    last call).

    `max_loss` must not exceed the player's money at the table: the run
    goes on betting down to `initial_balance` - `max_loss` and books every
    stake in its own ledger, so below the player's money the table would
    refuse the chips while the run books them.

    Casino "Stake_us": an error dialog (title "Ostrel") that blocks until a
    person closes it, then, one second later, the whole process ends with
    status 0 (`os._exit(0)`: no `finally`, no `atexit`, nothing saved).

    Otherwise, in order:

    - Set-up: `max_bets` once (index 6 is the colour maximum). While
      `is_light` answers true: `mute` once, `speak_message`, a 7 s pause,
      `speak_message` again (all only the first time), then `is_light` is
      polled with no pause until it answers false. With `liveStats` true,
      the window is made, and `update_graph` is called with fresh lists
      `[0]` and `[initial_balance]` and stake 0, then `keep_alive`.
    - Every pass: `can_I_bet` (false: the pass is skipped, nothing placed or
      booked). The pass's point (x, balance) is appended to the run's two
      lists, and the window gets `update_graph` with those lists (the same
      objects every time, not copies) and the stake about to be placed, then
      `keep_alive`. Two `click_at` at the screen's centre 0.01 s apart; a
      plan from `colors_bet` when due; `find_best_combination(stake)`; per
      chip `click_at_base_unit` (its `balance` is the balance before this
      stake is booked) and `click_on_red` or `click_on_black` count times
      with 0.1 s after each. Then the stake is booked, `bet_time_closed` is
      asked until true and then `can_I_bet` (false: `bet_time_closed`
      again), and `result_check(..., 1)` is read as this bet's number.
    - The end: the final point is appended and the window gets
      `update_graph` with stake 0; `format_time` of the whole seconds;
      `save_balance` twice (the x values, then the balances); `save_data`
      (nine items); `send_email` (eleven values and `from_addr`); the
      window's `run()`. The balances start at the starting balance, one a
      pass with bets open, then the final balance. Each x is the number of
      outcomes read at that point, except the final one, which is one more:
      8 bets give `[0, 1, 2, 3, 4, 5, 6, 7, 9]`.

    Prints nothing. An exception from any host function or the window (or
    Ctrl-C) ends the run at once: nothing is stored, no report is sent,
    although bets may have settled; the host must keep its own account.
    Ctrl-C (SIGINT, on the main thread) is acted on as soon as the host
    function, click, pause or window call during which it arrived returns,
    even when the host's functions are compiled (Cython, Nuitka) and run no
    Python code: KeyboardInterrupt, and no further host call, so no chip is
    placed after it. A host function that never returns keeps the run
    waiting."""

def Vesmira_Simulator(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> Literal["yes", "no"]:
    """One offline run: "yes" when it reaches the goal, else "no".

    The numbers come from `Percentages.spin_wheel()` (one call per spin; 1
    to 18 wins, anything else loses): "yes" when it reached
    `initial_balance` + `goal`, "no" when the next stake would pass the
    loss limit. Prints nothing; touches no table. A run that could never end
    is refused with ValueError before its first spin: every stake rounding
    to 0 ("base_unit 0.001 rounds every stake to 0, so no bet could be
    placed and a run could never end"), or no loss floor (an infinite
    `max_loss`)."""

def Vesmira_Percentage(base_unit: float, initial_balance: float, goal: float, max_loss: float, quiet: object) -> float:
    """Percentage (0.0 to 100.0, two decimals) of 10000 simulated runs that
    reach the goal.

    Unless `quiet` is true, first prints "Please wait while calculating the
    probability ...". A run that could never end is refused with ValueError
    before the first spin, as by `Vesmira_Simulator`. Ctrl-C stops it
    (KeyboardInterrupt)."""

def Vesmira_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: float, goal: float, max_loss: float
) -> tuple[Any, float]:
    """(chip, percentage): the table's chip with the best success percentage.

    The chips are `Rotamat.get_base_units(casino, table, currency)`; the
    first one wins a tie. Chips above the goal, the balance or the loss
    limit score 0.0 without a simulation. A run that could never end is
    refused with ValueError, as by `Vesmira_Simulator`. Prints "Please wait while calculating the optimal
    base unit ..." first. An empty chip list raises ValueError."""
