"""The command's side: the host runs in a child process (`_child`) that
this process starts, watches and, when a host call outlasts its limit,
ends. The clause of that call fails, and a fresh child checks the clauses
left, so a host whose table is tied to one thread or one process is not
blamed twice for one timeout. Ctrl-C and SIGTERM end the check with the
clauses decided so far."""

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from types import FrameType
from typing import IO, Any

from . import Report, clause
from ._checks import CLAUSES, FAIL, PASS, SKIP, TIMING
from ._child import command, start_options
from ._installed import check_folder

# How much longer than a call's limit the child is given before it is
# ended (the child's own clock says "did not return" for a call that came
# back just late).
GRACE_SECONDS = 1.0
END_SECONDS = 5.0  # how long a child that sent its last verdict may take to exit
# How long a fresh child may take to send its first message: its
# interpreter's start and the checker's own imports, before any code of the
# host runs, are not the host's to answer for (a hang guard: slow on a busy
# machine, and under Wine).
START_SECONDS = 120.0


class Terminated(Exception):
    """SIGTERM arrived."""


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
        self.process: subprocess.Popen[bytes] | None = None
        self.clause_names = [name for name in CLAUSES if name != "setup" or config.get("setup")]

    # ---- one child ----

    def start(self) -> "queue.SimpleQueue[dict[str, Any] | None]":
        config = dict(
            self.config,
            decided={name: verdict for name, (verdict, _) in self.decided.items()},
            facts=self.facts,
            path=[os.path.abspath(p) for p in sys.path if p],
            supervisor=os.getpid(),
        )
        environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        environment.pop("PYTHONPATH", None)  # the path comes in the configuration, the host folder first
        process = subprocess.Popen(
            command(),
            cwd=self.folder,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=environment,
            **start_options(),
        )
        self.process = process
        assert process.stdin is not None and process.stdout is not None
        process.stdin.write(json.dumps(config, ensure_ascii=True, default=repr).encode("ascii") + b"\n")
        process.stdin.flush()
        messages: queue.SimpleQueue[dict[str, Any] | None] = queue.SimpleQueue()
        threading.Thread(target=_read, args=(process.stdout, messages), name="host-process-reader", daemon=True).start()
        return messages

    def stop(self) -> None:
        process, self.process = self.process, None
        if process is None:
            return
        if process.poll() is None:
            process.kill()
        try:
            process.wait(END_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        for stream in (process.stdin, process.stdout):
            try:
                if stream is not None:
                    stream.close()
            except OSError:
                pass

    def follow(self) -> bool:
        """Runs one child until it ends: True when it sent its last
        verdict, False when it had to be ended (its clause then failed)."""
        messages = self.start()
        current = self.next_clause()
        call: str | None = None
        deadline = time.monotonic() + START_SECONDS
        started = False
        limit = self.timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                what = (
                    f"{call} did not return within {limit:g} s"
                    if call
                    else f"the host kept the checker busy outside its calls for more than {limit:g} s (a host "
                    f"value's __bool__, __eq__ or __repr__?)"
                )
                self.blame(current, what)
                return False
            try:
                message = messages.get(timeout=min(left, 0.25))
            except queue.Empty:
                continue
            if message is None:
                code = self.process.wait() if self.process is not None else None
                self.stop()
                if code == 0:
                    return True
                self.blame(
                    current, f"the host's process ended (exit status {code})" + (f" during {call}" if call else "")
                )
                return False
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
        if interrupted is None and self.restarts:
            # A host process started again after a timeout that failed its
            # set-up or import leaves the rest unchecked.
            for name in self.clause_names:
                if name != "side_effects":
                    self.decided.setdefault(
                        name,
                        (SKIP, ("not checked: the host process started again after a timeout did not get this far")),
                    )
        clauses = [
            clause(name, *self.decided[name])
            for name in self.clause_names
            if name in self.decided and self.decided[name][1]
        ]
        if interrupted is None or self.effects:
            clauses.append(self.side_effects())
        return Report(clauses, interrupted)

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


def _read(stream: IO[bytes], messages: "queue.SimpleQueue[dict[str, Any] | None]") -> None:
    try:
        for line in stream:
            try:
                messages.put(json.loads(line))
            except ValueError:
                continue
    except (OSError, ValueError):
        pass
    messages.put(None)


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
