"""The web table's server as a process of its own, for the demo and the
tests: started on a free port of 127.0.0.1, asked for its account and its
event log over HTTP, paused (a table that stops answering) and ended, by
`stop()` or at the latest when the process that started it ends."""

import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "table_server.py")


class TableProcessError(RuntimeError):
    """The table's server did not start."""


class TableProcess:
    """`TableProcess(seed=..., bet_seconds=..., ...)`: keyword arguments are
    the server's options (--seed, --bet-seconds, ...)."""

    def __init__(self, start_timeout=20.0, **options):
        command = [sys.executable, SERVER, "--end-with-stdin"]
        for name, value in options.items():
            if value is None:
                continue
            if isinstance(value, (list, tuple)):
                value = ",".join(map(str, value))
            command += [f"--{name.replace('_', '-')}", str(value)]
        # The server's standard input is a pipe that only this process
        # holds open: when this process ends, however it ends, the server
        # sees the pipe close and ends too. In a session of its own, it gets
        # no Ctrl-C from the terminal: this process decides when it stops.
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            start_new_session=True,
        )
        self.url = None
        deadline = time.monotonic() + start_timeout
        try:
            os.set_blocking(self.process.stdout.fileno(), False)
            line = ""
            while not line.endswith("\n"):
                if self.process.poll() is not None:
                    raise TableProcessError(
                        f"the table's server ended at start with status "
                        f"{self.process.returncode}: {self.process.stderr.read().strip()}"
                    )
                if time.monotonic() > deadline:
                    raise TableProcessError(f"the table's server did not start within {start_timeout:g} s")
                line += self.process.stdout.readline() or ""
                time.sleep(0.02)
            self.url = line.strip().removeprefix("listening on ")
        except BaseException:
            self.stop()
            raise

    @property
    def pid(self):
        return self.process.pid

    def get(self, path):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=10) as answer:
            return json.load(answer)

    def account(self):
        return self.get("/api/account")

    def log(self):
        return self.get("/api/log")

    def pause(self):
        """The table stops answering (its process is stopped, its sockets stay open)."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def stop(self):
        """Ends the server (SIGTERM, then SIGKILL after 5 s)."""
        if self.process.poll() is None:
            self.resume()
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
