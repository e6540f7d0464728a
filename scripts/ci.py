"""CI: every check of the project, run by .ci/run on a clean clone.

The steps are make targets. Two run at once, one on each core, each as soon
as the steps it comes after have passed, in the order of STEPS where several
could start: the static checks first (ruff, clang-format, clang-tidy, mypy,
the stubs, the docs), beside them the Windows cross-build; then the test
suite, the Windows run under Wine beside it, the variant runs, the frozen
host, the web table and the wheels. Each step's output goes to its own file
under build/ci/ and is printed whole when the step ends, followed by its
time; the last lines give every step's time and the whole run's. The first
step that fails stops the others and fails the run with its name, and so
does a whole run longer than BUDGET_MINUTES.

Every C++ build compiles through ccache (when installed; the first step
installs it) into build/ccache, so a configuration compiled by one step is
not compiled again by a later one (the wheels after the development builds,
the docs' recipe wheel).

    .ci/run                         every step
    .ci/run --only "make sanitize"  only the steps named (their order kept)
    .ci/run --keep-going            every step whose steps before it passed,
                                    whatever else fails (to see every fault)
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import IO

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Past this, the run fails even when every step passed: a slow step shows
# long before CI's own limit of 90 minutes.
BUDGET_MINUTES = 60
# How long a stopped step gets to end after SIGTERM before SIGKILL.
STOP_GRACE_SECONDS = 30
POLL_SECONDS = 0.5


@dataclass(frozen=True)
class Step:
    """One command of the run, started once every step in `after` passed."""

    command: tuple[str, ...]
    after: tuple[Step, ...] = field(default=(), compare=False)

    @property
    def name(self) -> str:
        return " ".join(self.command)


def python_versions() -> tuple[str, list[str]]:
    """The default Python version and the others that pyproject.toml admits."""

    def find(option: str) -> list[str]:
        return subprocess.run(
            [os.path.join(ROOT, "scripts", "find_python.sh"), option], capture_output=True, text=True, check=True
        ).stdout.split()

    default = find("--default")[0]
    return default, [version for version in find("--list") if version != default]


def ci_steps() -> list[Step]:
    """Every step of the run, the earliest to start first where several could.

    A new check is a make target with a step here: after `static` when it
    uses the development environment, placed by how early it should start
    (a long step early, so that it runs beside the others). A slow test
    needs no step: it is marked `slow`, and `make test-frozen` runs it."""
    _, other_versions = python_versions()
    ccache = Step(("make", "ccache"))
    static = Step(("make", "lint", "typecheck", "docs"), after=(ccache,))
    windows_wheels = Step(("make", "wheel-windows"), after=(ccache,))
    tests = Step(("make", "test"), after=(static,))
    # Each other Python version: the tests that the interpreter can change,
    # and the stubs.
    other_pythons = [
        Step(("make", "test", "typecheck", f"PYTHON={version}", "ARGS=--variant=interpreter"), after=(static,))
        for version in other_versions
    ]
    frozen = Step(("make", "test-frozen"), after=(static,))
    windows_tests = Step(("make", "test-windows"), after=(windows_wheels,))
    # After the suite under Wine: both end the Wine server of the same prefix.
    windows_page = Step(("make", "test-windows-page"), after=(windows_tests,))
    return [
        ccache,
        static,
        windows_wheels,
        tests,
        windows_tests,
        Step(("make", "sanitize"), after=(static,)),
        Step(("make", "fuzz"), after=(static,)),
        Step(("make", "test-clang"), after=(static,)),
        Step(("make", "memcheck"), after=(static,)),
        windows_page,
        *other_pythons,
        frozen,
        # After the suite: a test there runs stand-ins of the browser that
        # the web tests would count as their own.
        Step(("make", "test-web"), after=(static, tests)),
        # The release folder (every wheel, SHA256SUMS, the docs) empties
        # dist/: after every step that installs a wheel from it, with both
        # versions' environments made and no step left that installs into
        # them.
        Step(("make", "release"), after=(frozen, windows_tests, windows_page, *other_pythons)),
    ]


def minutes(seconds: float) -> str:
    whole = int(seconds)
    return f"{whole // 60}m{whole % 60:02d}s"


def step_environment() -> dict[str, str]:
    """The environment of every step: compiling through ccache when it is
    installed, its cache in the build folder. Two build folders of one
    configuration share its entries as they are: the sources are named by
    their absolute paths, the same from every build folder. (A base folder,
    CCACHE_BASEDIR, would hand the compiler relative paths instead, which
    the build's prefix map no longer strips from the traceback entries.)"""
    environment = dict(os.environ)
    if shutil.which("ccache"):
        environment.update(
            CMAKE_CXX_COMPILER_LAUNCHER="ccache",
            CMAKE_C_COMPILER_LAUNCHER="ccache",
            CCACHE_DIR=os.path.join(ROOT, "build", "ccache"),
        )
    return environment


@dataclass
class Running:
    step: Step
    process: subprocess.Popen[bytes]
    log_path: str
    started: float


@dataclass
class Runner:
    """Runs the steps `slots` at a time; `run()` is the run's exit status."""

    steps: Sequence[Step]
    log_dir: str
    slots: int = 2
    budget_seconds: float = BUDGET_MINUTES * 60
    out: IO[str] = sys.stdout
    clock: Callable[[], float] = time.monotonic
    environment: Callable[[], dict[str, str]] = step_environment
    cwd: str = ROOT
    keep_going: bool = False
    running: list[Running] = field(default_factory=list)
    times: list[tuple[str, float, float]] = field(default_factory=list)
    skipped: list[str] = field(default_factory=list)

    def say(self, line: str) -> None:
        print(f"ci: {line}", file=self.out, flush=True)

    def start(self, step: Step, run_started: float) -> None:
        slug = "".join(c if c.isalnum() or c in "-." else "_" for c in step.name)
        log_path = os.path.join(self.log_dir, f"{len(self.times) + len(self.running):02d}-{slug}.log")
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                step.command,
                cwd=self.cwd,
                env=self.environment(),
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,  # its own process group, stopped as one
            )
        self.running.append(Running(step, process, log_path, self.clock()))
        self.say(f"started {step.name} at {minutes(self.clock() - run_started)}")

    def show(self, entry: Running) -> None:
        self.out.flush()
        with open(entry.log_path, encoding="utf-8", errors="replace") as log:
            self.out.write(log.read())
        self.out.flush()

    def stop_all(self) -> None:
        """Stops every running step: SIGTERM to its process group, then
        SIGKILL to what is left after STOP_GRACE_SECONDS."""
        for entry in self.running:
            with _GoneAlready():
                os.killpg(entry.process.pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_GRACE_SECONDS
        for entry in self.running:
            try:
                entry.process.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            with _GoneAlready():
                os.killpg(entry.process.pid, signal.SIGKILL)
            entry.process.wait()
            self.say(f"{entry.step.name}: stopped after {minutes(self.clock() - entry.started)}")
        self.running.clear()

    def run(self) -> int:
        os.makedirs(self.log_dir, exist_ok=True)
        run_started = self.clock()
        names = {step.name for step in self.steps}
        pending = list(self.steps)
        passed: set[str] = set()
        over_budget_said = False
        failed: list[str] = []
        try:
            while pending or self.running:
                for step in list(pending):
                    waits_for = [before.name for before in step.after if before.name in names]
                    if any(name in failed or name in self.skipped for name in waits_for):
                        pending.remove(step)
                        self.skipped.append(step.name)
                        self.say(f"{step.name}: not run, a step it waits for failed")
                    elif len(self.running) < self.slots and all(name in passed for name in waits_for):
                        pending.remove(step)
                        self.start(step, run_started)
                if not self.running:
                    if pending:
                        failed.append("nothing can start: " + ", ".join(step.name for step in pending))
                    break
                ended = [entry for entry in self.running if entry.process.poll() is not None]
                if not ended:
                    if not over_budget_said and self.clock() - run_started > self.budget_seconds:
                        over_budget_said = True
                        still = ", ".join(entry.step.name for entry in self.running)
                        self.say(f"over budget: {minutes(self.budget_seconds)} passed, still running: {still}")
                    time.sleep(POLL_SECONDS)
                    continue
                for entry in ended:
                    self.running.remove(entry)
                    took = self.clock() - entry.started
                    self.times.append((entry.step.name, entry.started - run_started, took))
                    self.show(entry)
                    if entry.process.returncode == 0:
                        passed.add(entry.step.name)
                        self.say(f"{entry.step.name}: {minutes(took)}")
                    else:
                        failed.append(entry.step.name)
                        self.say(f"{entry.step.name}: failed (status {entry.process.returncode}) after {minutes(took)}")
                if failed and not self.keep_going:
                    break
        except KeyboardInterrupt:
            self.stop_all()
            raise
        if self.running:
            self.stop_all()
        total = self.clock() - run_started
        for name, offset, took in self.times:
            self.say(f"  {minutes(took):>7}  {name}  (started at {minutes(offset)})")
        self.say(f"the whole run: {minutes(total)}")
        if failed:
            self.say(f"FAILED: {', '.join(failed)}")
            return 1
        if total > self.budget_seconds:
            budget = minutes(self.budget_seconds)
            self.say(f"FAILED: over budget: the whole run took {minutes(total)}, more than {budget}")
            return 1
        return 0


class _GoneAlready:
    """Ignores ProcessLookupError: the process group ended by itself."""

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: object, value: object, traceback: object) -> bool:
        return kind is ProcessLookupError


def ccache_summary(out: IO[str]) -> None:
    if shutil.which("ccache"):
        stats = subprocess.run(
            ["ccache", "--show-stats"], env=step_environment(), capture_output=True, text=True, check=False
        ).stdout
        for line in stats.splitlines():
            if line.strip().startswith(("Hits", "Misses", "Direct", "Preprocessed", "Cacheable")):
                print(f"ci: ccache: {line.strip()}", file=out)


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog=".ci/run", description="Every check of the project, two steps at a time.")
    parser.add_argument("--only", nargs="+", metavar="STEP", help="run only these steps (by name, as listed)")
    parser.add_argument("--keep-going", action="store_true", help="run on after a failure, as far as the order allows")
    parser.add_argument("--list", action="store_true", help="list the steps and exit")
    options = parser.parse_args(argv)
    steps = ci_steps()
    if options.list:
        for step in steps:
            print(step.name)
        return 0
    if options.only:
        unknown = sorted(set(options.only) - {step.name for step in steps})
        if unknown:
            parser.error(f"no such step: {', '.join(unknown)} (see --list)")
        steps = [step for step in steps if step.name in options.only]
    # A terminal's Ctrl-C reaches this process only (every step has a
    # process group of its own), and SIGTERM ends the run the same way: the
    # steps are stopped first.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        status = Runner(steps, os.path.join(ROOT, "build", "ci"), keep_going=options.keep_going).run()
    except KeyboardInterrupt:
        print("ci: interrupted", file=sys.stderr)
        return 130
    ccache_summary(sys.stdout)
    return status


if __name__ == "__main__":
    sys.exit(main())
