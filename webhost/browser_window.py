"""The host's browser: Chromium in an app window at a fixed place and size,
with a fresh profile, read through the Chrome DevTools Protocol.

`BrowserWindow.open(url, ...)` starts the browser, connects to the page's
DevTools target and waits until the page says it is ready; every failure on
the way raises one `BrowserError` naming what failed, after the browser has
been ended and its profile removed. `evaluate` runs one JavaScript
expression in the page and returns its value.

The browser runs under a guard process (browser_guard.py) that makes the
profile and a temporary folder for the browser, and ends the browser with
all its processes and removes both when this process lets go of it: on
`close()`, or when this process ends in any other way, killed outright
included.
"""

import json
import os
import subprocess
import sys
import time
import urllib.request

import websocket

from webhost.browser_guard import LOG_NAME

DEFAULT_BROWSER = "chromium"
GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_guard.py")
GUARD_SECONDS = 10.0  # the guard's longest clean-up (reaping and removal) before it is killed
LOG_LINES_SHOWN = 3  # lines of the browser's own output quoted in an error


class BrowserError(RuntimeError):
    """The browser or the page in it failed; the message names what failed."""


def browser_arguments(browser, url, position, size):
    """The command line: an app window (no tabs or address bar) at a fixed
    place and size, one CSS pixel per screen pixel, and a DevTools port of
    the browser's choosing (written to the profile, which the guard adds)."""
    arguments = [browser]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    arguments += [
        "--test-type",  # no warning bar about the flag above
        "--force-device-scale-factor=1",
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--remote-debugging-port=0",
        f"--window-position={position[0]},{position[1]}",
        f"--window-size={size[0]},{size[1]}",
        f"--app={url}",
    ]
    return arguments


class BrowserGuard:
    """The guard process and its messages (one JSON object a line)."""

    def __init__(self, command):
        # Its standard input is the pipe whose closing tells it to end; in a
        # session of its own it gets no Ctrl-C from the terminal.
        self.process = subprocess.Popen(
            [sys.executable, GUARD, *command], stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True
        )
        os.set_blocking(self.process.stdout.fileno(), False)
        self._pending = b""
        self.ended = None  # the browser's status once the guard reports its end

    def messages(self):
        """The messages that have come since the last call."""
        try:
            chunk = os.read(self.process.stdout.fileno(), 65536)
        except BlockingIOError:
            chunk = b""
        self._pending += chunk
        *lines, self._pending = self._pending.split(b"\n")
        found = [json.loads(line) for line in lines if line.strip()]
        for message in found:
            if "ended" in message:
                self.ended = message["ended"]
        return found

    def browser_status(self):
        """The browser's exit status, or None while it runs."""
        self.messages()
        if self.ended is None and self.process.poll() is not None:
            self.messages()  # its last words
            if self.ended is None:
                self.ended = self.process.returncode
        return self.ended

    def first_message(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            found = self.messages()
            if found:
                return found[0]
            if self.process.poll() is not None:
                found = self.messages()
                return found[0] if found else None
            if time.monotonic() > deadline:
                return None
            time.sleep(0.02)

    def release(self):
        """Lets go of the guard: it ends the browser, removes the profile and
        ends; killed if it takes longer than GUARD_SECONDS."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class BrowserWindow:
    def __init__(self, guard, profile, url):
        self.guard = guard
        self.profile = profile
        self.log_path = os.path.join(profile, LOG_NAME)
        self.url = url
        self.socket = None
        self.devtools_port = None
        self._next_id = 0

    @classmethod
    def open(
        cls, url, position, size, browser=DEFAULT_BROWSER, start_timeout=20.0, ready_expression=None, ready_timeout=15.0
    ):
        try:
            guard = BrowserGuard(browser_arguments(browser, url, position, size))
        except OSError as error:
            raise BrowserError(f"the browser's guard did not start: {error.strerror or error}") from None
        try:
            first = guard.first_message(start_timeout)
        except BaseException:
            guard.release()
            raise
        if not first or "started" not in first:
            guard.release()
            if first and "failed" in first:
                raise BrowserError(f"the browser {browser!r} did not start: {first['failed']}")
            raise BrowserError(f"the browser {browser!r} did not start within {start_timeout:g} s")
        window = cls(guard, first["profile"], url)
        try:
            window._connect(browser, start_timeout)
            if ready_expression:
                window.wait_for(
                    ready_expression,
                    ready_timeout,
                    f"the table page {url} did not become ready within {ready_timeout:g} s",
                )
        except BaseException:
            window.close()
            raise
        return window

    def browser_status(self):
        """The browser's exit status, or None while it runs."""
        return self.guard.browser_status()

    def _log_tail(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                # The Debian wrapper's shell complaint and D-Bus chatter say nothing here.
                lines = [
                    line.strip()
                    for line in log
                    if line.strip() and "dbus" not in line and "unexpected operator" not in line
                ]
        except OSError:
            return ""
        return "; ".join(lines[-LOG_LINES_SHOWN:])

    def _failure(self, what):
        tail = self._log_tail()
        return BrowserError(f"{what}" + (f" (browser output: {tail})" if tail else ""))

    def _connect(self, browser, timeout):
        deadline = time.monotonic() + timeout
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        while True:
            status = self.browser_status()
            if status is not None:
                raise self._failure(f"the browser {browser!r} ended at start with status {status}")
            if os.path.exists(port_file):
                with open(port_file, encoding="ascii") as stream:
                    first = stream.readline().strip()
                if first.isdigit():
                    self.devtools_port = int(first)
                    break
            if time.monotonic() > deadline:
                raise self._failure(f"the browser {browser!r} did not open its DevTools port within {timeout:g} s")
            time.sleep(0.05)
        # The app window's page: the one target of type "page" (the browser
        # also lists its own pages of other types).
        while True:
            try:
                pages = [target for target in self._targets() if target.get("type") == "page"]
            except OSError:
                pages = []  # the port is announced a moment before it answers
            if pages:
                break
            if self.browser_status() is not None:
                raise self._failure(f"the browser ended at start with status {self.browser_status()}")
            if time.monotonic() > deadline:
                raise self._failure(f"the browser showed no page within {timeout:g} s")
            time.sleep(0.05)
        try:
            self.socket = websocket.create_connection(
                pages[0]["webSocketDebuggerUrl"], timeout=10, suppress_origin=True
            )
        except (OSError, websocket.WebSocketException) as error:
            raise self._failure(f"the browser's DevTools connection failed ({error})") from None

    def _targets(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.devtools_port}/json/list", timeout=5) as answer:
            return json.load(answer)

    def call(self, method, params=None):
        """The result of one DevTools command sent to the page's target."""
        if self.socket is None:
            raise BrowserError("the browser window is closed")
        self._next_id += 1
        request_id = self._next_id
        try:
            self.socket.send(json.dumps({"id": request_id, "method": method, "params": params or {}}))
            while True:
                answer = json.loads(self.socket.recv())
                if answer.get("id") == request_id:
                    break
        except (OSError, websocket.WebSocketException) as error:
            raise self._failure(f"the browser stopped answering ({type(error).__name__}: {error})") from None
        if "error" in answer:
            raise BrowserError(f"the page refused {method}: {answer['error'].get('message')}")
        return answer["result"]

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (JSON values)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError(f"a script failed in the page: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, message):
        deadline = time.monotonic() + timeout
        while True:
            if self.browser_status() is not None:
                raise self._failure(f"the browser ended with status {self.browser_status()}")
            try:
                if self.evaluate(expression):
                    return
            except BrowserError:
                pass  # the page may be between two documents
            if time.monotonic() > deadline:
                raise BrowserError(message)
            time.sleep(0.05)

    def close(self):
        """Ends the browser and every process it started, and removes the profile."""
        if self.socket is not None:
            try:
                self.socket.close()
            except (OSError, websocket.WebSocketException):
                pass
            self.socket = None
        self.guard.release()
