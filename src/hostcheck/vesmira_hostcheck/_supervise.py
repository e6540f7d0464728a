"""The command's side: the host runs in a child process (`_child`) that
this process starts, watches and, when a host call outlasts its limit,
ends with every process it started (`_session`). The clause of that call
fails, and a fresh child checks the clauses left, so a host whose table is
tied to one thread or one process is not blamed twice for one timeout. A
child that ends before its last message fails the clause it was in, the
same way. Ctrl-C and SIGTERM end the check with the clauses decided so far.

Nothing here waits without a deadline: the child's messages are read from
a pipe of their own only when they are there (`_channel`), and its end is
seen without a read."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from types import FrameType
from typing import Any

from . import Report, clause
from ._channel import Inbox, open_pipe
from ._checks import CLAUSES, FAIL, PASS, SKIP, TIMING
from ._child import EXIT_FUNCTIONS_SECONDS, command
from ._installed import check_folder
from ._session import Session, end

# How much longer than a call's limit the child is given before it is
# ended (the child's own clock says "did not return" for a call that came
# back just late).
GRACE_SECONDS = 1.0
# How long a fresh child may take to send its first message: its
# interpreter's start and the checker's own imports, before any code of the
# host runs, are not the host's to answer for (a hang guard: slow on a busy
# machine, and under Wine).
START_SECONDS = 120.0
POLL_SECONDS = 0.25  # how often the child's end is looked for while no message comes


class Terminated(Exception):
    """SIGTERM arrived."""


class _Child:
    """One host process: its channel, its session and what it was handed."""

    def __init__(self, folder: str, config: dict[str, Any]) -> None:
        self.session = Session()
        handle, self.configuration = tempfile.mkstemp(prefix="vesmira-hostcheck-", suffix=".json")
        with os.fdopen(handle, "wb") as file:
            file.write(json.dumps(config, ensure_ascii=True, default=repr).encode("ascii"))
        self.inbox, write, passed = open_pipe()
        lifeline: tuple[int, int] | None = None
        options: dict[str, Any] = dict(self.session.options())
        if sys.platform == "win32":
            options["startupinfo"] = subprocess.STARTUPINFO(lpAttributeList={"handle_list": [int(passed)]})
        else:
            lifeline = os.pipe()
            options["pass_fds"] = (write, lifeline[0])
        environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        environment.pop("PYTHONPATH", None)  # the path comes in the configuration, the host folder first
        self.lifeline: int | None = None if lifeline is None else lifeline[1]
        try:
            self.process: subprocess.Popen[bytes] = subprocess.Popen(
                command(self.configuration, passed, None if lifeline is None else lifeline[0]),
                cwd=folder,
                stdin=subprocess.DEVNULL,
                stdout=_host_output(),
                env=environment,
                **options,
            )
        except BaseException:
            self.inbox.close()
            self._close(self.lifeline)
            self._remove()
            raise
        finally:
            os.close(write)
            if lifeline is not None:
                os.close(lifeline[0])
        self.session.started(self.process)

    def ended(self) -> bool:
        return self.session.ended(self.process)

    def end(self) -> int | None:
        """Ends the child's whole session; its exit status."""
        status = end(self.session, self.process)
        self.inbox.close()
        self._close(self.lifeline)
        self.lifeline = None
        self._remove()
        return status

    @staticmethod
    def _close(fd: int | None) -> None:
        if fd is not None:
            try:
                os.close(fd)
            except OSError:
                pass

    def _remove(self) -> None:
        try:
            os.remove(self.configuration)
        except OSError:
            pass


def _host_output() -> int:
    """Where the child's standard output goes: this process's standard
    error (none when it has none, as under pythonw)."""
    try:
        os.fstat(2)
    except OSError:
        return subprocess.DEVNULL
    return 2


class Supervisor:
    def __init__(self, folder: str, config: dict[str, Any]) -> None:
        self.folder = os.path.abspath(folder)
        self.config = config
        self.timeout: float = config["timeout"]
        self.decided: dict[str, tuple[str, str]] = {}
        self.facts: dict[str, Any] = {}
        self.effects: list[str] = []
        self.effect_count = 0
        self.restarts = 0
        self.last_blamed = ""
        self.child: _Child | None = None
        self.clause_names = [name for name in CLAUSES if name != "setup" or config.get("setup")]

    # ---- one child ----

    def start(self) -> Inbox:
        config = dict(
            self.config,
            decided={name: verdict for name, (verdict, _) in self.decided.items()},
            facts=self.facts,
            path=[os.path.abspath(p) for p in sys.path if p],
            supervisor=os.getpid(),
        )
        self.child = _Child(self.folder, config)
        return self.child.inbox

    def stop(self) -> int | None:
        """Ends the child and everything it started; its exit status. Safe
        to call again after a signal cut it short."""
        if self.child is None:
            return None
        status = self.child.end()
        self.child = None
        return status

    def follow(self) -> bool:
        """Runs one child until it ends: True when it sent its last
        verdict, False when it had to be ended or ended by itself first
        (its clause then failed)."""
        inbox = self.start()
        current = self.next_clause()
        call: str | None = None
        deadline = time.monotonic() + START_SECONDS
        started = exiting = False
        limit = self.timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                if exiting:
                    return True  # every verdict is out; the host's exit functions took too long
                what = (
                    f"{call} did not return within {limit:g} s"
                    if call
                    else f"the host kept the checker busy outside its calls for more than {limit:g} s (a host "
                    f"value's __bool__, __eq__ or __repr__?)"
                )
                self.blame(current, what)
                return False
            messages = inbox.receive(min(left, POLL_SECONDS))
            assert self.child is not None
            if not messages and self.child.ended():
                # What the child wrote before it ended is in the pipe
                # already: it is read to the last line before the end counts.
                messages = inbox.receive(0.0)
                if not messages:
                    status = self.stop()
                    if exiting:
                        return True
                    where = f"during {call}" if call else f"in the clause {current}, between the checker's calls"
                    self.blame(
                        current, f"the host's process ended ({_status(status)}) {where}, before the check was over"
                    )
                    return False
            for message in messages:
                if not started:
                    started = True
                    deadline = time.monotonic() + self.timeout + GRACE_SECONDS
                if "call" in message:
                    call, limit = str(message["call"]), float(message["limit"])
                    deadline = time.monotonic() + limit + GRACE_SECONDS
                elif "returned" in message:
                    call, limit = None, self.timeout
                    deadline = time.monotonic() + self.timeout + GRACE_SECONDS
                elif "clause" in message:
                    current = str(message["clause"])
                elif "verdict" in message:
                    name, verdict, detail = message["verdict"]
                    self.decided.setdefault(name, (verdict, detail))
                elif "fact" in message:
                    name, value = message["fact"]
                    self.facts[name] = value
                elif "effect" in message:
                    self.effect_count += 1
                    if len(self.effects) < 5:
                        self.effects.append(str(message["effect"]))
                elif "raised" in message:
                    self.stop()
                    self.blame(
                        current,
                        f"the check stopped on {message['raised']}, raised outside the host's calls by a value "
                        f"the host gave (its __bool__, __eq__, __len__, __getitem__ or __repr__?)",
                    )
                    return False
                elif "exiting" in message:
                    exiting = True
                    deadline = time.monotonic() + EXIT_FUNCTIONS_SECONDS + GRACE_SECONDS
                elif "end" in message:
                    self.stop()
                    return True

    def next_clause(self) -> str:
        return next(
            (name for name in self.clause_names if name not in self.decided and name != "side_effects"), "side_effects"
        )

    def blame(self, name: str, what: str) -> None:
        """The clause of a call that outlasted its limit (or ended the
        host's process) fails; the other clauses of a round the call cut
        short are not judged."""
        if name in self.decided or name == "side_effects":
            name = self.next_clause()
            what = f"in a fresh host process, {what}"
        self.decided[name] = (FAIL, what)
        self.last_blamed = name
        if name in TIMING:
            for other in TIMING:
                self.decided.setdefault(other, (SKIP, f"not checked: the rounds ended when {what}"))
        # A set-up or an import that fails ends the check, as in one process.
        if name in ("setup", "modules"):
            for other in self.clause_names:
                if other != "side_effects":
                    self.decided.setdefault(other, (SKIP, ""))

    # ---- the whole check ----

    def run(self) -> Report:
        interrupted = None
        # Files only, no host code: decided before the host's process starts.
        self.decided["installation"] = check_folder(self.folder)
        try:
            while True:
                ended_well = self.follow()
                self.restarts += not ended_well
                if ended_well or all(name in self.decided for name in self.clause_names if name != "side_effects"):
                    break
        except KeyboardInterrupt:
            interrupted = "Ctrl-C (SIGINT)"
        except Terminated:
            interrupted = "SIGTERM"
        finally:
            self.stop()
        if interrupted is None:
            self.not_reached()
        clauses = [
            clause(name, *self.decided[name])
            for name in self.clause_names
            if name in self.decided and self.decided[name][1]
        ]
        if interrupted is None or self.effects:
            clauses.append(self.side_effects())
        return Report(clauses, interrupted)

    def not_reached(self) -> None:
        """A SKIP line, with its reason, for each clause no host process got
        to. A set-up or an import that failed in the first host process
        is the whole report, as in one process."""
        if not self.restarts and any(self.decided.get(name, ("",))[0] == FAIL for name in ("setup", "modules")):
            return
        why = (
            f"the fresh host process, started after {self.last_blamed} failed, did not get this far"
            if self.restarts
            else "the host's process ended before it"
        )
        for name in self.clause_names:
            if name != "side_effects":
                self.decided.setdefault(name, (SKIP, f"not checked: {why}"))

    def side_effects(self) -> Any:
        if not self.effects:
            return clause(
                "side_effects",
                PASS,
                "no click, key press, save or e-mail by the host's code, at import, "
                "in the set-up or during the checker's calls",
            )
        more = f" (and {self.effect_count - len(self.effects)} more)" if self.effect_count > len(self.effects) else ""
        return clause(
            "side_effects",
            FAIL,
            "the host's code acted on its own (blocked by the checker): " + "; ".join(self.effects) + more,
        )


def _status(status: int | None) -> str:
    if status is None:
        return "its exit status unknown"
    if status < 0 and sys.platform != "win32":
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            pass
    return f"exit status {status}"


def supervise(folder: str, config: dict[str, Any]) -> Report:
    """The report of a check whose host runs in a child process; SIGTERM,
    like Ctrl-C, ends it with the clauses decided so far."""

    def terminated(signum: int, frame: FrameType | None) -> None:
        raise Terminated()

    on_main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGTERM, terminated) if on_main else None
    try:
        return Supervisor(folder, config).run()
    finally:
        if on_main:
            signal.signal(signal.SIGTERM, previous)
