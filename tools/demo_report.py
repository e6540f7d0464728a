"""What the demos print: their two offline steps at a table (the optimal
base unit, then its success percentage beside the exact figures), and the
report of each live run."""
import time

from exact_chain import exact_success


def like(value, model):
    """`value` as an int when `model` is one and the value is whole, so
    amounts print the same way from run to run."""
    return int(value) if isinstance(model, int) and value == int(value) else value


def percent(value):
    return f"{value:.2f} %"


def offline_steps(vesmira, casino, table, currency, balance, goal, max_loss):
    """The demos' first two steps at a table: the optimal base unit among its
    chips, then its success percentage beside the exact figures for a fair
    wheel, each printed with its time. Gives the base unit and the exact
    figures."""
    started = time.monotonic()
    base_unit, percentage = vesmira.Vesmira_Optimal_Base_Unit(casino, table, currency, balance, goal, max_loss)
    print(f"Optimal base unit: {base_unit} ({percent(percentage)} of 10000 simulated runs reach the goal; "
          f"{time.monotonic() - started:.1f} s)")
    started = time.monotonic()
    success = vesmira.Vesmira_Percentage(base_unit, balance, goal, max_loss, False)
    exact = exact_success(base_unit, balance, goal, max_loss)
    print(f"Success percentage with base unit {base_unit}: {percent(success)} "
          f"(exact for a fair wheel: {percent(100 * exact['probability'])}; {time.monotonic() - started:.1f} s)")
    return base_unit, exact


