"""Checks a host's modules `Rotamat`, `Percentages` and `Live_Graph`
against the contract that the Vesmira strategy relies on, without placing
a chip: it only reads the table and waits for it.

From a shell: `python -m vesmira_hostcheck HOST_FOLDER --casino C --table T
--currency CUR` (`--help` for the options); the host then runs in a process
of its own that the checker supervises. From a host's own script, once its
table is open:

    import vesmira_hostcheck
    report = vesmira_hostcheck.check_host("My Casino", "Table 1", "EUR")
    print(report)
    raise SystemExit(report.exit_status)
"""

import gc
import json
import os
import sys
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Any

from ._calls import CALLED, Host, HostCallFailed
from ._checks import CLAUSES, FAIL, PASS, SKIP, Checks, Verdict, docs_page
from ._timeline import PictureUnavailable, Timeline, timeline_problem
from ._watch import SideEffects, TkThreads

__all__ = ["CALLED", "CLAUSES", "FAIL", "PASS", "SKIP", "Clause", "Report", "check_host"]

HOST_MODULES = ("Rotamat", "Percentages", "Live_Graph")
DEFAULT_ROUNDS = 3
DEFAULT_TIMEOUT = 60.0  # seconds: the longest the reference host waits for its table
VESMIRA_IMPORT_SECONDS = 60.0


@dataclass(frozen=True)
class Clause:
    """One clause's verdict: PASS, FAIL or SKIP (not checked because
    something it builds on failed), what was seen, and where the rule is
    explained."""

    name: str
    verdict: str
    detail: str
    docs: str

    def line(self) -> str:
        return f"{self.verdict} {self.name}: {self.detail} [{self.docs}]"


class Report:
    """The clauses' verdicts, in the order checked. `interrupted` names
    the signal that ended the check early (the clauses decided by then are
    all there is); such a report is not ok."""

    def __init__(self, clauses: Iterable[Clause], interrupted: str | None = None) -> None:
        self.clauses = list(clauses)
        self.interrupted = interrupted

    @property
    def ok(self) -> bool:
        return self.interrupted is None and all(clause.verdict != FAIL for clause in self.clauses)

    @property
    def exit_status(self) -> int:
        return 0 if self.ok else 1

    def failed(self) -> list[str]:
        return [clause.name for clause in self.clauses if clause.verdict == FAIL]

    def __str__(self) -> str:
        lines = [clause.line() for clause in self.clauses]
        if self.interrupted:
            lines.append(f"INTERRUPTED by {self.interrupted}: the clauses above are those decided by then")
        return "\n".join(lines)

    def as_dict(self) -> dict[str, Any]:
        report: dict[str, Any] = {
            "ok": self.ok,
            "clauses": [
                {"name": c.name, "verdict": c.verdict, "detail": c.detail, "docs": c.docs} for c in self.clauses
            ],
        }
        if self.interrupted:
            report["interrupted"] = self.interrupted
        return report

    def to_json(self) -> str:
        return json.dumps(self.as_dict(), indent=1)


def clause(name: str, verdict: str, detail: str) -> Clause:
    return Clause(name, verdict, detail, docs_page(name))


def _stake_units(vesmira: Any) -> list[Any]:
    """The base units a step of the progression stakes, each once, in the
    strategy's own rule: steps from 1 until it names none."""
    units, step = set(), 1
    while (staked := vesmira.bet_amount_per_step(step)) is not None:
        units.add(staked)
        step += 1
    return sorted(units)


def _origin(module: object) -> str:
    try:
        return str(getattr(module, "__file__", None) or "(built in)")
    except Exception:  # noqa: BLE001 - an object in a module's place, whose __getattr__ raises
        return f"(a {type(module).__name__} object)"


def _module_origins(modules: dict[str, Any]) -> str:
    return ", ".join(f"{name} from {_origin(module)}" for name, module in modules.items())


def check(
    host: Host,
    casino: str,
    table: str,
    currency: str,
    *,
    rounds: int,
    version: object,
    setup: Callable[[], object] | None = None,
    setup_name: str = "",
    base_unit: float | None = None,
    decided: dict[str, str] | None = None,
    facts: dict[str, Any] | None = None,
    emit: Callable[..., None] | None = None,
    tk: TkThreads | None = None,
    timeline: str | None = None,
) -> list[Verdict]:
    """The verdicts for the table, in the order checked: the set-up (when
    given), the imports, then every clause of Checks. `timeline`, when
    given, is the file every call is written to once they ran (or one
    failed)."""
    decided = decided or {}
    calls = Timeline()
    try:
        return _check(
            host,
            casino,
            table,
            currency,
            calls,
            rounds=rounds,
            version=version,
            setup=setup,
            setup_name=setup_name,
            base_unit=base_unit,
            decided=decided,
            facts=facts,
            emit=emit,
            tk=tk,
        )
    finally:
        if timeline is not None:
            try:
                calls.write(timeline)
            except (OSError, PictureUnavailable) as error:
                if emit is None:
                    raise
                # The command's host process: the report goes on without it.
                print(f"vesmira_hostcheck: the timeline was not written to {timeline}: {error}", file=sys.stderr)


def _check(
    host: Host,
    casino: str,
    table: str,
    currency: str,
    calls: Timeline,
    *,
    rounds: int,
    version: object,
    setup: Callable[[], object] | None,
    setup_name: str,
    base_unit: float | None,
    decided: dict[str, str],
    facts: dict[str, Any] | None,
    emit: Callable[..., None] | None,
    tk: TkThreads | None,
) -> list[Verdict]:
    verdicts: list[Verdict] = []

    def decide(name: str, verdict: str, detail: str) -> None:
        verdicts.append((name, verdict, detail))
        if emit is not None and name not in decided:
            emit(verdict=[name, verdict, detail])

    def ran(name: str, what: str, job: Callable[[], Any], limit: float | None = None) -> Any:
        return calls.around(name, (), lambda: host.run(what, job, limit), text=what)

    if setup is not None:
        if emit is not None:
            emit(clause="setup")
        try:
            ran("setup", f"the set-up {setup_name}()", setup)
        except HostCallFailed as error:
            decide("setup", FAIL, str(error))
            return verdicts
        decide("setup", PASS, f"{setup_name}() returned")
    if emit is not None:
        emit(clause="modules")
    try:
        modules = {}
        for name in HOST_MODULES:
            # The import statement's own path (what Vesmira does from C):
            # an object that a module puts in its place counts as imported.
            modules[name] = ran("import", f"import {name}", lambda name=name: __import__(name))  # type: ignore[misc]
        # Vesmira's own import (with pyautogui's and pynput's) is no host
        # call: a short limit for the host's calls does not cut it off.
        vesmira = ran(
            "import", "import Vesmira", lambda: __import__("Vesmira"), limit=max(host.limit, VESMIRA_IMPORT_SECONDS)
        )
        units = _stake_units(vesmira)
    except HostCallFailed as error:
        decide("modules", FAIL, str(error))
        return verdicts
    decide("modules", PASS, _module_origins(modules))
    host.modules = modules
    checks = Checks(
        host,
        casino,
        table,
        currency,
        rounds,
        version,
        units,
        base_unit=base_unit,
        decided=decided,
        facts=facts,
        emit=emit,
        tk=tk,
        timeline=calls,
    )
    return verdicts + checks.run()


def run_checks(
    casino: str,
    table: str,
    currency: str,
    *,
    rounds: int = DEFAULT_ROUNDS,
    timeout: float = DEFAULT_TIMEOUT,
    version: object = None,
    setup: Callable[[], object] | None = None,
    base_unit: float | None = None,
    timeline: str | None = None,
) -> Report:
    """The report for the table, checked in this process. `setup`, when
    given, is called first with no arguments on the checker's thread for
    host calls (it opens the table). Host calls run one at a time on that
    thread; one that raises or does not return within `timeout` seconds is
    a failed clause."""
    if rounds < 1:
        raise ValueError(f"rounds must be at least 1, not {rounds}")
    if not timeout > 0:
        raise ValueError(f"timeout must be above 0 seconds, not {timeout}")
    why = timeline_problem(os.path.abspath(timeline)) if timeline is not None else None
    if why:
        raise ValueError(f"timeline {timeline!r}: {why}")
    host = Host(timeout)
    tk = TkThreads()
    watching = tk.install()
    try:
        verdicts = check(
            host,
            casino,
            table,
            currency,
            rounds=rounds,
            version=version,
            setup=setup,
            setup_name=getattr(setup, "__name__", str(setup)),
            base_unit=base_unit,
            tk=tk if watching else None,
            timeline=timeline,
        )
    finally:
        tk.uninstall()
        _close_windows(host, tk)
    return Report(clause(*verdict) for verdict in verdicts)


def _close_windows(host: Host, tk: TkThreads) -> None:
    """Destroys the Tk roots made on the checker's thread for host calls
    (the Live Stats window it made): a window made on the host's own GUI
    thread is the host's to close. The roots are let go on that thread too:
    Tcl aborts the process when an interpreter is freed on another."""
    ours = [root for root, maker in tk.roots if maker == host.thread.ident]
    tk.roots.clear()
    if not ours:
        return

    def close() -> None:
        for root in ours:
            try:
                root.destroy()
            except Exception:  # noqa: BLE001 - a window the host closed already
                pass
        ours.clear()
        gc.collect()

    try:
        host.run("closing the Live Stats window", close, limit=5.0)
    except HostCallFailed:
        pass


def check_host(
    casino: str,
    table: str,
    currency: str,
    *,
    rounds: int = DEFAULT_ROUNDS,
    timeout: float = DEFAULT_TIMEOUT,
    version: object = None,
    base_unit: float | None = None,
    timeline: str | None = None,
) -> Report:
    """Checks the host whose modules `Rotamat`, `Percentages` and
    `Live_Graph` this process imports (by these names, as Vesmira does), at
    an open table, and returns the Report. `version` is passed to
    `find_best_combination` as a live run passes its own; `base_unit`, when
    given, is checked as a base unit besides the table's chips; `timeline`,
    when given, is the file that gets the timeline of the checker's calls
    (JSON, or a picture for a name ending in .svg or .png).

    Host calls run on a worker thread of the checker, as a live run runs on
    a worker thread of a GUI host: call it from any thread but the GUI
    thread, while the host's GUI loop runs. It calls only the functions that
    read the table or wait for it (their names are in CALLED), never a
    click, a save, the e-mail or a live run; the Live Stats window it makes
    is closed when it is done."""
    return run_checks(
        casino, table, currency, rounds=rounds, timeout=timeout, version=version, base_unit=base_unit, timeline=timeline
    )


def run_in_host_process(config: dict[str, Any], send: Callable[..., None], folder: str) -> None:
    """The clauses, run in the checker's host process (see `_child`)."""
    effects = SideEffects(folder, report=lambda text: send(effect=text))

    def notify(what: str | None, limit: float | None) -> None:
        if what is None:
            effects.phase = "between the checker's calls"
            send(returned=True)
        else:
            effects.phase = f"during {what}"
            send(call=what, limit=limit)

    tk = TkThreads()
    watching = tk.install()
    effects.install()
    host = Host(config["timeout"], direct=True, notify=notify)
    host.unwatched = effects.unwatched
    setup = None
    setup_name = ""
    if config.get("setup"):
        module_name, function_name = config["setup"]
        setup_name = f"{module_name}.{function_name}"

        def setup() -> object:
            return getattr(__import__(module_name, fromlist=["_"]), function_name)()

    check(
        host,
        config["casino"],
        config["table"],
        config["currency"],
        rounds=config["rounds"],
        version=config.get("version"),
        setup=setup,
        setup_name=setup_name,
        base_unit=config.get("base_unit"),
        decided=config.get("decided"),
        facts=config.get("facts"),
        emit=send,
        tk=tk if watching else None,
        timeline=config.get("timeline"),
    )
