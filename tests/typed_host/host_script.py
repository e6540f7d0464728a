"""A small typed host script, checked with `mypy --strict` against the
installed stubs (make typecheck); it is not run.

Each misuse below carries a `type: ignore` for the error mypy must report:
under --strict an ignore that no longer matches an error fails the check, so
these lines show that the stubs reject them."""

import Add_strategy_Vesmira
import Vesmira


def best_base_unit(casino: str, table: str) -> float:
    base_unit, percentage = Vesmira.Vesmira_Optimal_Base_Unit(
        casino, table, "EUR", initial_balance=100, goal=20, max_loss=50
    )
    chance: float = Vesmira.Vesmira_Percentage(base_unit, 100, 20, 50, quiet=True)
    return chance if chance >= percentage else percentage


def plan_for(casino: str, table: str) -> list[str]:
    plan = Vesmira.colors_bet(casino, table, "EUR", balance=100.0, initial_balance=100, version=1)
    return [] if plan is None else list(plan)


def rules() -> None:
    colour = Vesmira.get_color(17)
    if colour != 0:
        text: str = colour
        print(text.upper())
    units: int | None = Vesmira.bet_amount_per_step(3)
    restart: bool | None = Vesmira.can_I_reset(step=7, results_wl=["L"])
    answer: str = Vesmira.Vesmira_Simulator(1, 100, 20, 50)
    settings = Vesmira.read_data_from_file("settings.json")
    print(units, restart, answer, settings)
    Vesmira.Vesmira_Strategy(
        "Casino", "Table", "EUR", 1, 100, 20, 50, 1, "player@example.org", version=1, liveStats=False
    )


def page() -> str:
    Add_strategy_Vesmira.add_code_after_line(
        Add_strategy_Vesmira.file_path_html, code_to_add=Add_strategy_Vesmira.code1, target_line="x"
    )
    return Add_strategy_Vesmira.base_path


def misuse() -> None:
    Vesmira.get_color(result=17)  # type: ignore[call-arg]
    Vesmira.bet_amount_per_step(step=1)  # type: ignore[call-arg]
    Vesmira.Vesmira_Percentage(1, 100, 20, 50)  # type: ignore[call-arg]
    Vesmira.can_I_reset(7, ["L"], quiet=True)  # type: ignore[call-arg]
    units: int = Vesmira.bet_amount_per_step(3)  # type: ignore[assignment]
    Vesmira.Vesmira_Simulator("1", 100, 20, 50)  # type: ignore[arg-type]
    print(units)
