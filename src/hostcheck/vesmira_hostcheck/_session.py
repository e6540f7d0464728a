"""The host process and every process it starts, as one thing to end: a
session of its own on POSIX (the host process leads it and its process
group), a job object on Windows. Ending it ends the processes a host left
behind too (a table server, a helper holding the checker's standard error,
a forked table reader), so that nothing of the host outlives the check."""

import os
import subprocess
import sys
from typing import Any

END_SECONDS = 5.0  # how long the ended host process may take to be gone

if sys.platform == "win32":
    import _winapi
    import ctypes
    from ctypes import wintypes

    _JOB_OBJECT_EXTENDED_LIMIT_INFORMATION = 9
    _JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000
    _PROCESS_SET_QUOTA, _PROCESS_TERMINATE = 0x0100, 0x0001

    class _BasicLimits(ctypes.Structure):
        _fields_ = [
            ("PerProcessUserTimeLimit", ctypes.c_int64),
            ("PerJobUserTimeLimit", ctypes.c_int64),
            ("LimitFlags", wintypes.DWORD),
            ("MinimumWorkingSetSize", ctypes.c_size_t),
            ("MaximumWorkingSetSize", ctypes.c_size_t),
            ("ActiveProcessLimit", wintypes.DWORD),
            ("Affinity", ctypes.c_size_t),
            ("PriorityClass", wintypes.DWORD),
            ("SchedulingClass", wintypes.DWORD),
        ]

    class _ExtendedLimits(ctypes.Structure):
        _fields_ = [
            ("BasicLimitInformation", _BasicLimits),
            ("IoInfo", ctypes.c_uint64 * 6),
            ("ProcessMemoryLimit", ctypes.c_size_t),
            ("JobMemoryLimit", ctypes.c_size_t),
            ("PeakProcessMemoryUsed", ctypes.c_size_t),
            ("PeakJobMemoryUsed", ctypes.c_size_t),
        ]

    def _kernel32() -> Any:
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateJobObjectW.restype = wintypes.HANDLE
        kernel32.CreateJobObjectW.argtypes = (ctypes.c_void_p, wintypes.LPCWSTR)
        kernel32.SetInformationJobObject.argtypes = (wintypes.HANDLE, ctypes.c_int, ctypes.c_void_p, wintypes.DWORD)
        kernel32.AssignProcessToJobObject.argtypes = (wintypes.HANDLE, wintypes.HANDLE)
        kernel32.TerminateJobObject.argtypes = (wintypes.HANDLE, wintypes.UINT)
        kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
        return kernel32

    class Session:
        """A job object that the host process joins as it starts, and every
        process it starts with it; the job ends with the supervisor's
        process too (its last handle closed)."""

        def __init__(self) -> None:
            self.kernel32: Any = None
            self.job: Any = None
            try:
                kernel32 = _kernel32()
                job = kernel32.CreateJobObjectW(None, None)
            except (OSError, AttributeError):
                return
            if not job:
                return
            limits = _ExtendedLimits()
            limits.BasicLimitInformation.LimitFlags = _JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
            kernel32.SetInformationJobObject(
                job, _JOB_OBJECT_EXTENDED_LIMIT_INFORMATION, ctypes.byref(limits), ctypes.sizeof(limits)
            )
            self.kernel32, self.job = kernel32, job

        @staticmethod
        def options() -> dict[str, Any]:
            # A process group of its own: Ctrl-C in the console reaches the
            # supervisor alone.
            return {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP}

        def started(self, process: "subprocess.Popen[bytes]") -> None:
            """The host process joins the job (before it runs any host code:
            it first reads its configuration and imports the checker)."""
            if self.job is None:
                return
            try:
                handle = _winapi.OpenProcess(_PROCESS_SET_QUOTA | _PROCESS_TERMINATE, False, process.pid)
            except OSError:
                return
            try:
                if not self.kernel32.AssignProcessToJobObject(self.job, handle):
                    self.end_job()
            finally:
                _winapi.CloseHandle(handle)

        def ended(self, process: "subprocess.Popen[bytes]") -> bool:
            return process.poll() is not None

        def end(self, process: "subprocess.Popen[bytes]") -> None:
            if self.job is not None:
                self.kernel32.TerminateJobObject(self.job, 1)
            if process.poll() is None:
                process.kill()
            self.end_job()

        def end_job(self) -> None:
            job, self.job = self.job, None
            if job is not None:
                self.kernel32.CloseHandle(job)

else:
    import signal

    class Session:
        """A session of the host process's own, whose process group holds
        the processes it starts (unless one starts a session of its own)."""

        @staticmethod
        def options() -> dict[str, Any]:
            # Ctrl-C in the terminal reaches the supervisor alone.
            return {"start_new_session": True}

        def started(self, process: "subprocess.Popen[bytes]") -> None:
            pass

        def ended(self, process: "subprocess.Popen[bytes]") -> bool:
            """Whether the host process ended, without reaping it: its
            process group's number stays taken until the group is ended."""
            try:
                return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
            except ChildProcessError:
                return True

        def end(self, process: "subprocess.Popen[bytes]") -> None:
            """Kills every process of the host process's group, then reaps
            the host process (whose number is the group's)."""
            if process.returncode is not None:
                return  # ended and reaped already: its number may belong to another process now
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                try:
                    process.kill()
                except ProcessLookupError:
                    pass


def end(session: "Session", process: "subprocess.Popen[bytes]") -> int | None:
    """Ends the host's whole session; the host process's exit status (None
    when it could not be reaped in time)."""
    session.end(process)
    try:
        return process.wait(END_SECONDS)
    except subprocess.TimeoutExpired:
        return None


__all__ = ["Session", "end"]
