"""Demonstration: the wheel and progression model of the Vesmira module."""
import Vesmira

print("Colours:", {n: Vesmira.get_color(n) for n in (0, 1, 2, 10, 11, 18, 19, 36)})
print("Stake per step:", [Vesmira.bet_amount_per_step(step) for step in range(1, 8)])
for step, outcomes in [(2, ["L", "W"]), (3, ["W"]), (5, ["L", "W", "L", "W"]), (8, [])]:
    print(f"can_I_reset({step}, {outcomes}) ->", Vesmira.can_I_reset(step, outcomes))
