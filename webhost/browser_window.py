"""The host's browser: Chromium in an app window at a fixed place and size,
with a fresh profile, read through the Chrome DevTools Protocol.

`BrowserWindow.open(url, ...)` starts the browser, connects to the page's
DevTools target and waits until the page says it is ready; every failure on
the way raises one `BrowserError` naming what failed, after the browser has
been ended (its whole process group) and its profile removed. `evaluate`
runs one JavaScript expression in the page and returns its value.
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import websocket

DEFAULT_BROWSER = "chromium"
LOG_LINES_SHOWN = 3  # lines of the browser's own output quoted in an error


class BrowserError(RuntimeError):
    """The browser or the page in it failed; the message names what failed."""


def _die_with_parent():
    # The browser goes when the host goes, even when the host is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


def browser_arguments(browser, url, profile, position, size):
    """The command line: an app window (no tabs or address bar) at a fixed
    place and size, one CSS pixel per screen pixel, a fresh profile, and a
    DevTools port of the browser's choosing (written to the profile)."""
    arguments = [browser]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    arguments += [
        "--test-type",  # no warning bar about the flag above
        "--force-device-scale-factor=1",
        f"--user-data-dir={profile}",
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


class BrowserWindow:
    def __init__(self, process, profile, log_path, url):
        self.process = process
        self.profile = profile
        self.log_path = log_path
        self.url = url
        self.socket = None
        self.devtools_port = None
        self._next_id = 0

    @classmethod
    def open(cls, url, position, size, browser=DEFAULT_BROWSER, start_timeout=20.0, ready_expression=None,
             ready_timeout=15.0):
        profile = tempfile.mkdtemp(prefix="webhost-browser-")
        log_path = os.path.join(profile, "browser.log")
        try:
            with open(log_path, "wb") as log:
                process = subprocess.Popen(browser_arguments(browser, url, profile, position, size),
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                           start_new_session=True, preexec_fn=_die_with_parent)
        except OSError as error:
            shutil.rmtree(profile, ignore_errors=True)
            raise BrowserError(f"the browser {browser!r} did not start: {error.strerror or error}") from None
        window = cls(process, profile, log_path, url)
        try:
            window._connect(browser, start_timeout)
            if ready_expression:
                window.wait_for(ready_expression, ready_timeout,
                                f"the table page {url} did not become ready within {ready_timeout:g} s")
        except BaseException:
            window.close()
            raise
        return window

    def _log_tail(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                # The Debian wrapper's shell complaint and D-Bus chatter say nothing here.
                lines = [line.strip() for line in log if line.strip() and "dbus" not in line
                         and "unexpected operator" not in line]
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
            status = self.process.poll()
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
            if self.process.poll() is not None:
                raise self._failure(f"the browser ended at start with status {self.process.returncode}")
            if time.monotonic() > deadline:
                raise self._failure(f"the browser showed no page within {timeout:g} s")
            time.sleep(0.05)
        try:
            self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=10,
                                                      suppress_origin=True)
        except (OSError, websocket.WebSocketException) as error:
            raise self._failure(f"the browser's DevTools connection failed ({error})") from None

    def _targets(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.devtools_port}/json/list", timeout=5) as answer:
            return json.load(answer)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (JSON values)."""
        if self.socket is None:
            raise BrowserError("the browser window is closed")
        self._next_id += 1
        request_id = self._next_id
        try:
            self.socket.send(json.dumps({"id": request_id, "method": "Runtime.evaluate",
                                         "params": {"expression": expression, "returnByValue": True}}))
            while True:
                answer = json.loads(self.socket.recv())
                if answer.get("id") == request_id:
                    break
        except (OSError, websocket.WebSocketException) as error:
            raise self._failure(f"the browser stopped answering ({type(error).__name__}: {error})") from None
        if "error" in answer:
            raise BrowserError(f"the page refused a script: {answer['error'].get('message')}")
        result = answer["result"]
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError(f"a script failed in the page: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, message):
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise self._failure(f"the browser ended with status {self.process.returncode}")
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
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        # Helpers that outlived the main process (same process group).
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if self.process.poll() is None:
            self.process.wait(timeout=5)
        shutil.rmtree(self.profile, ignore_errors=True)
