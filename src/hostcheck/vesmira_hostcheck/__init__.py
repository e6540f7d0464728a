"""Checks a host's modules `Rotamat`, `Percentages` and `Live_Graph`
against the contract that the Vesmira strategy relies on, without placing
a chip: it only reads the table and waits for it.

From a shell: `python -m vesmira_hostcheck HOST_FOLDER --casino C --table T
--currency CUR` (`--help` for the options). From a host's own script, once
its table is open:

    import vesmira_hostcheck
    report = vesmira_hostcheck.check_host("My Casino", "Table 1", "EUR")
    print(report)
    raise SystemExit(report.exit_status)
"""
import importlib
import json
from dataclasses import dataclass

from ._calls import CALLED, Host, HostCallFailed
from ._checks import FAIL, PASS, SKIP, Checks, docs_page

__all__ = ["CALLED", "Clause", "Report", "check_host", "FAIL", "PASS", "SKIP"]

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

    def line(self):
        return f"{self.verdict} {self.name}: {self.detail} [{self.docs}]"


class Report:
    """The clauses' verdicts, in the order checked."""

    def __init__(self, clauses):
        self.clauses = list(clauses)

    @property
    def ok(self):
        return all(clause.verdict != FAIL for clause in self.clauses)

    @property
    def exit_status(self):
        return 0 if self.ok else 1

    def failed(self):
        return [clause.name for clause in self.clauses if clause.verdict == FAIL]

    def __str__(self):
        return "\n".join(clause.line() for clause in self.clauses)

    def as_dict(self):
        return {"ok": self.ok, "clauses": [{"name": c.name, "verdict": c.verdict, "detail": c.detail,
                                            "docs": c.docs} for c in self.clauses]}

    def to_json(self):
        return json.dumps(self.as_dict(), indent=1)


def _clause(name, verdict, detail):
    return Clause(name, verdict, detail, docs_page(name))


def _import_modules(host):
    """The host's modules and Vesmira's stake rule, imported on the worker
    (an import that hangs is a failed clause too)."""
    modules = {}
    for name in HOST_MODULES:
        modules[name] = host.run(f"import {name}", lambda name=name: importlib.import_module(name))
    # Vesmira's own import (with pyautogui's and pynput's) is no host call:
    # a short limit for the host's calls does not cut it off.
    vesmira = host.run("import Vesmira", lambda: importlib.import_module("Vesmira"),
                       limit=max(host.limit, VESMIRA_IMPORT_SECONDS))
    return modules, vesmira


def _stake_units(vesmira):
    """The base units a step of the progression stakes, each once, in the
    strategy's own rule: steps from 1 until it names none."""
    units, step = set(), 1
    while (staked := vesmira.bet_amount_per_step(step)) is not None:
        units.add(staked)
        step += 1
    return sorted(units)


def _module_origins(modules):
    return ", ".join(f"{name} from {getattr(module, '__file__', None) or '(built in)'}"
                     for name, module in modules.items())


def run_checks(casino, table, currency, *, rounds=DEFAULT_ROUNDS, timeout=DEFAULT_TIMEOUT, version=None,
               setup=None):
    """The report for the table. `setup`, when given, is called first with
    no arguments on the checker's own thread for host calls (it opens the
    table). Host calls run one at a time on that thread; one that raises or
    does not return within `timeout` seconds is a failed clause."""
    if rounds < 1:
        raise ValueError(f"rounds must be at least 1, not {rounds}")
    if not timeout > 0:
        raise ValueError(f"timeout must be above 0 seconds, not {timeout}")
    clauses = []
    host = Host(timeout)
    if setup is not None:
        try:
            host.run(f"the set-up {getattr(setup, '__name__', setup)}()", setup)
        except HostCallFailed as error:
            return Report([_clause("setup", FAIL, str(error))])
        clauses.append(_clause("setup", PASS, f"{getattr(setup, '__name__', setup)}() returned"))
    try:
        modules, vesmira = _import_modules(host)
        units = _stake_units(vesmira)
    except HostCallFailed as error:
        return Report(clauses + [_clause("modules", FAIL, str(error))])
    clauses.append(_clause("modules", PASS, _module_origins(modules)))
    host.modules = modules
    checks = Checks(host, casino, table, currency, rounds, version, units)
    clauses += [_clause(name, verdict, detail) for name, verdict, detail in checks.run()]
    return Report(clauses)


def check_host(casino, table, currency, *, rounds=DEFAULT_ROUNDS, timeout=DEFAULT_TIMEOUT, version=None):
    """Checks the host whose modules `Rotamat`, `Percentages` and
    `Live_Graph` this process imports (by these names, as Vesmira does), at
    an open table, and returns the Report. `version` is passed to
    `find_best_combination` as a live run passes its own.

    It calls only the functions that read the table or wait for it (their
    names are in CALLED), never a click, a save, the e-mail or the strategy;
    it makes one Live Stats window and leaves it to the host."""
    return run_checks(casino, table, currency, rounds=rounds, timeout=timeout, version=version)
