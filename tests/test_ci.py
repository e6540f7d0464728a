"""The CI runner (scripts/ci.py): steps run two at a time in their order,
each after the steps it waits for; the first failure stops the rest and
fails the run with its name; a run over its budget fails with a line saying
so; every step's output and time are printed."""

import io
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import ci

pytestmark = pytest.mark.once


def shell(script):
    return ("sh", "-c", script)


def run(tmp_path, steps, budget_seconds=3600, keep_going=False):
    out = io.StringIO()
    runner = ci.Runner(
        steps,
        str(tmp_path / "logs"),
        budget_seconds=budget_seconds,
        keep_going=keep_going,
        out=out,
        environment=lambda: dict(os.environ),
        cwd=str(tmp_path),
    )
    return runner.run(), out.getvalue()


# Each waits (at most a minute) for the other's file: both pass only when
# they run at the same time.
MEET = "touch {mine}; for i in $(seq 600); do [ -e {other} ] && exit 0; sleep 0.1; done; exit 1"


def test_independent_steps_run_at_once_and_a_later_step_waits_for_both(tmp_path):
    first = ci.Step(shell(MEET.format(mine="a", other="b")))
    second = ci.Step(shell(MEET.format(mine="b", other="a")))
    last = ci.Step(shell("[ -e a ] && [ -e b ] && echo last saw both"), after=(first, second))
    status, out = run(tmp_path, [first, second, last])
    assert status == 0, out
    assert "last saw both" in out
    assert out.index(f"ci: {first.name}: ") < out.index(f"ci: started {last.name}")
    assert out.index(f"ci: {second.name}: ") < out.index(f"ci: started {last.name}")
    assert out.rstrip().splitlines()[-1].startswith("ci: the whole run: ")


def test_a_failing_step_stops_the_others_and_fails_the_run_with_its_name(tmp_path):
    endless = ci.Step(shell("echo endless began; sleep 600"))
    failing = ci.Step(shell("echo the fault is here; exit 3"))
    never = ci.Step(shell("touch never-ran"), after=(failing,))
    status, out = run(tmp_path, [endless, failing, never])
    assert status == 1
    assert "the fault is here" in out
    assert f"ci: {failing.name}: failed (status 3)" in out
    assert f"ci: {endless.name}: stopped after" in out
    assert out.rstrip().splitlines()[-1] == f"ci: FAILED: {failing.name}"
    assert not (tmp_path / "never-ran").exists()


def test_keep_going_runs_every_step_whose_steps_before_it_passed(tmp_path):
    failing = ci.Step(shell("exit 3"))
    sibling = ci.Step(shell("sleep 0.5; echo sibling done"))
    after_failing = ci.Step(shell("touch never-ran"), after=(failing,))
    after_that = ci.Step(shell("touch never-ran-either"), after=(after_failing,))
    other_failing = ci.Step(shell("exit 4"), after=(sibling,))
    status, out = run(tmp_path, [failing, sibling, after_failing, after_that, other_failing], keep_going=True)
    assert status == 1
    assert "sibling done" in out and f"ci: {sibling.name}: 0m" in out
    assert f"ci: {after_failing.name}: not run, a step it waits for failed" in out
    assert f"ci: {after_that.name}: not run, a step it waits for failed" in out
    assert not list(tmp_path.glob("never-ran*"))
    assert out.rstrip().splitlines()[-1] == f"ci: FAILED: {failing.name}, {other_failing.name}"


def test_a_run_longer_than_its_budget_fails_with_a_line_saying_so(tmp_path):
    status, out = run(tmp_path, [ci.Step(shell("sleep 1"))], budget_seconds=0.2)
    assert status == 1
    assert "ci: over budget: 0m00s passed, still running: sh -c sleep 1" in out
    last = out.rstrip().splitlines()[-1]
    assert last.startswith("ci: FAILED: over budget: the whole run took ") and last.endswith("more than 0m00s")


def test_every_step_has_its_own_log_and_a_time_in_the_summary(tmp_path):
    steps = [ci.Step(shell(f"echo output of {n}")) for n in ("one", "two", "three")]
    status, out = run(tmp_path, steps)
    assert status == 0, out
    logs = sorted(os.listdir(tmp_path / "logs"))
    assert len(logs) == 3
    for step in steps:
        assert f"ci: {step.name}: 0m" in out
        summary = f"{step.name}  (started at 0m00s)"
        assert any(line.startswith("ci: ") and line.endswith(summary) for line in out.splitlines())


def test_the_step_list_names_every_check_and_each_step_follows_what_it_waits_for():
    steps = ci.ci_steps()
    names = [step.name for step in steps]
    # Every check that CI has run so far (the manylinux wheels are made by
    # `make release`).
    checks = "lint typecheck docs test sanitize memcheck fuzz test-clang test-frozen test-web release"
    for target in [*checks.split(), "wheel-windows", "test-windows", "test-windows-page"]:
        assert any(target in step.command for step in steps), target
    for position, step in enumerate(steps):
        assert all(names.index(before.name) < position for before in step.after), step.name
