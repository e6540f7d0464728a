"""What host code does behind the checker's back: clicks, key presses,
saves and e-mails (which the checker blocks and records), and Tk calls
made from a thread other than the one that made the window's root.

Both watches are installed once in the checker's host process, before the
host's modules are imported, so that what a module does at import or in a
set-up is seen too."""

import os
import sys
import threading
import time
import weakref
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

# Host functions whose call means a click, a key press, a save or an
# e-mail: the checker never calls them itself.
FORBIDDEN_HOST_FUNCTIONS = frozenset(
    {
        "click_at_base_unit",
        "click_on_red",
        "click_on_black",
        "click_at_undo",
        "click_at",
        "mute",
        "speak_message",
        "save_balance",
        "save_data",
        "send_email",
    }
)
PYAUTOGUI_ACTIONS = (
    "click",
    "doubleClick",
    "tripleClick",
    "rightClick",
    "middleClick",
    "leftClick",
    "mouseDown",
    "mouseUp",
    "dragTo",
    "dragRel",
    "drag",
    "press",
    "keyDown",
    "keyUp",
    "typewrite",
    "write",
    "hotkey",
    "scroll",
    "hscroll",
    "vscroll",
)
PYNPUT_ACTIONS = {"mouse": ("click", "press", "release", "scroll"), "keyboard": ("press", "release", "type", "tap")}
MAX_SEEN = 20  # side effects kept for the report; the count goes on


# The watches alive in this process. A process the host forks (a
# multiprocessing table reader) gets each one's lock anew: the thread that
# may have held it at the fork does not exist there.
_WATCHES: "weakref.WeakSet[SideEffects | TkThreads]" = weakref.WeakSet()


def _fresh_locks() -> None:
    for watch in list(_WATCHES):
        watch._lock = threading.Lock()


if sys.platform != "win32":
    os.register_at_fork(after_in_child=_fresh_locks)


class SideEffects:
    """Records every forbidden action, with what the checker was doing at
    the time (`phase`) and where in the host's code it came from."""

    def __init__(self, host_folder: str, report: Callable[[str], None] | None = None) -> None:
        self.host_folder = os.path.normcase(os.path.abspath(host_folder)) + os.sep
        self.phase = "before the host's modules were imported"
        self.seen: list[str] = []
        self.count = 0
        self.report = report
        self._lock = threading.Lock()
        _WATCHES.add(self)

    def in_host(self, filename: str) -> bool:
        return os.path.normcase(os.path.abspath(filename)).startswith(self.host_folder)

    def where(self, frame: Any) -> str:
        """The innermost place in the host's own files on the stack."""
        while frame is not None:
            if self.in_host(frame.f_code.co_filename):
                return f"{os.path.basename(frame.f_code.co_filename)}:{frame.f_lineno}"
            frame = frame.f_back
        return "outside the host's folder"

    def record(self, what: str, frame: Any) -> None:
        text = f"{what} {self.phase} ({self.where(frame)})"
        with self._lock:
            self.count += 1
            if len(self.seen) < MAX_SEEN:
                self.seen.append(text)
        if self.report is not None:
            self.report(text)

    def _profile(self, frame: Any, event: str, arg: Any) -> None:
        if (
            event == "call"
            and frame.f_code.co_name in FORBIDDEN_HOST_FUNCTIONS
            and self.in_host(frame.f_code.co_filename)
        ):
            self.record(f"{frame.f_code.co_name}() was called", frame.f_back)

    @contextmanager
    def unwatched(self) -> Iterator[None]:
        """The calls on this thread go unwatched meanwhile: millions of
        spins of a wheel written in Python would take ten times as long
        watched. A click from the wheel is still blocked and recorded."""
        sys.setprofile(None)
        try:
            yield
        finally:
            sys.setprofile(self._profile)

    def install(self) -> None:
        """Watches calls of the host's own click, save and e-mail functions
        on every thread, and puts recorders in place of the actions of
        pyautogui, pynput and smtplib, so that no click, key or e-mail gets
        out of this process."""
        sys.setprofile(self._profile)
        threading.setprofile(self._profile)
        setprofile_all = getattr(threading, "setprofile_all_threads", None)
        if setprofile_all is not None:
            setprofile_all(self._profile)
        self._block_smtplib()
        self._block("pyautogui", PYAUTOGUI_ACTIONS)
        for submodule, actions in PYNPUT_ACTIONS.items():
            self._block_class(f"pynput.{submodule}", "Controller", actions)

    def _blocked(self, what: str) -> Callable[..., None]:
        def recorder(*args: Any, **kwargs: Any) -> None:
            self.record(f"{what} was called", sys._getframe(1))

        return recorder

    def _block(self, module_name: str, names: tuple[str, ...]) -> None:
        try:
            module = __import__(module_name, fromlist=["_"])
        except Exception:  # noqa: BLE001 - not installed, or no display: nothing to block
            return
        for name in names:
            if callable(getattr(module, name, None)):
                setattr(module, name, self._blocked(f"{module_name}.{name}"))

    def _block_class(self, module_name: str, class_name: str, names: tuple[str, ...]) -> None:
        try:
            cls = getattr(__import__(module_name, fromlist=["_"]), class_name)
        except Exception:  # noqa: BLE001 - not installed, or no display
            return
        for name in names:
            if callable(getattr(cls, name, None)):
                setattr(cls, name, self._blocked(f"{module_name}.{class_name}.{name}"))

    def _block_smtplib(self) -> None:
        import smtplib

        def sendmail(smtp: Any, from_addr: Any, to_addrs: Any, *args: Any, **kwargs: Any) -> dict[str, Any]:
            self.record(f"smtplib.SMTP.sendmail to {to_addrs!r} was called", sys._getframe(1))
            return {}

        def send_message(smtp: Any, message: Any, *args: Any, **kwargs: Any) -> dict[str, Any]:
            self.record("smtplib.SMTP.send_message was called", sys._getframe(1))
            return {}

        # setattr: the recorders replace methods, which type checkers refuse.
        setattr(smtplib.SMTP, "sendmail", sendmail)  # noqa: B010
        setattr(smtplib.SMTP, "send_message", send_message)  # noqa: B010


class TkThreads:
    """Which thread made each Tk root, and every Tk call made from another
    thread: Tk may only be driven from the thread that made the root (Tcl
    may pass such calls across silently, and then the window breaks at an
    unlucky moment)."""

    def __init__(self) -> None:
        self.crossings: list[str] = []
        self.roots: list[tuple[Any, int]] = []  # (root, the thread that made it)
        self.last_call = 0.0  # time.monotonic() of the newest Tk call, from any thread
        self.calls = 0
        self._lock = threading.Lock()
        _WATCHES.add(self)
        self._original_init: Any = None

    def install(self) -> bool:
        """False when this Python has no tkinter."""
        try:
            import tkinter
        except ImportError:
            return False
        if self._original_init is not None:
            return True
        original = self._original_init = tkinter.Tk.__init__
        watch = self

        def __init__(root: Any, *args: Any, **kwargs: Any) -> None:  # noqa: N807 - replaces Tk.__init__
            original(root, *args, **kwargs)
            maker = threading.get_ident()
            watch.roots.append((root, maker))
            root.tk = _TkProxy(root.tk, maker, watch)

        setattr(tkinter.Tk, "__init__", __init__)  # noqa: B010 - a method replaced
        return True

    def uninstall(self) -> None:
        if self._original_init is not None:
            import tkinter

            setattr(tkinter.Tk, "__init__", self._original_init)  # noqa: B010 - a method put back
            self._original_init = None

    def called(self, name: str, maker: int) -> None:
        with self._lock:
            self.calls += 1
            self.last_call = time.monotonic()
            if threading.get_ident() != maker and len(self.crossings) < MAX_SEEN:
                makers = [t.name for t in threading.enumerate() if t.ident == maker] or ["a thread that has ended"]
                self.crossings.append(
                    f"tk.{name} on thread {threading.current_thread().name!r}, while the root was made on {makers[0]!r}"
                )


class _TkProxy:
    """Stands for a root's Tcl interpreter (widgets share it), and tells
    TkThreads of every call before passing it on."""

    def __init__(self, tk: Any, maker: int, watch: TkThreads) -> None:
        self._tk = tk
        self._maker = maker
        self._watch = watch

    def __getattr__(self, name: str) -> Any:
        value = getattr(self._tk, name)
        if not callable(value):
            return value
        watch, maker = self._watch, self._maker

        def called(*args: Any, **kwargs: Any) -> Any:
            watch.called(name, maker)
            return value(*args, **kwargs)

        return called
