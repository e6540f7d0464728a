"""A short run of every exported function, for valgrind's memcheck: success
and error paths, with the host modules replaced by small fakes."""

import os
import sys
import tempfile

import Vesmira
from testkit.live_fakes import FakeHost, Patches


def swallow(function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except Exception:  # noqa: BLE001 - error paths are exercised on purpose
        pass


def main():
    patch = Patches()
    host = FakeHost(patch)
    folder = tempfile.mkdtemp()
    page = os.path.join(folder, "index.html")
    data = os.path.join(folder, "data.json")
    with open(data, "w") as file:
        file.write('{"a": [1, 2.5]}')
    sys._MEIPASS = folder
    with open(page, "w") as file:
        file.write('<option value="Quenthar">Quenthar</option> \n')
    import Add_strategy_Vesmira

    for _ in range(20):
        for value in (17, 3.0, "3", None, 10**30):
            swallow(Vesmira.get_color, value)
            swallow(Vesmira.bet_amount_per_step, value)
            swallow(Vesmira.can_I_reset, value, ["W", "L", "W"])
        swallow(Vesmira.can_I_reset, 2, [])
        swallow(Vesmira.can_I_reset, 1, x=2)
        swallow(Vesmira.read_data_from_file, data)
        swallow(Vesmira.read_data_from_file, data + ".missing")
        swallow(Add_strategy_Vesmira.add_code_after_line, page, "x\n", "Quenthar")
        swallow(Add_strategy_Vesmira.add_code_after_line, page, "x\n", 5)
        host.table(history=[0, 17, 32], spins=["W", "L", 0, "W"] + ["W"] * 30)
        host.log.clear()
        swallow(Vesmira.colors_bet, "Casino", "Table", "EUR", 100, 100, "v")
        swallow(Vesmira.Vesmira_Strategy, "Casino", "Table", "EUR", 1, 100, 5, 20, None, "to", "v", True)
        swallow(Vesmira.Vesmira_Simulator, 1, 100, 10, 30)
        swallow(Vesmira.Vesmira_Simulator, 0.5, 50.0, 5.0, 20.0)
        swallow(Vesmira.Vesmira_Simulator, "x", 100, 10, 30)
    swallow(Vesmira.Vesmira_Percentage, 1, 100, 10, 30, True)
    swallow(Vesmira.Vesmira_Optimal_Base_Unit, "Casino", "Table", "EUR", 100, 10, 30)
    patch.undo()
    print("memcheck run done")


if __name__ == "__main__":
    main()
