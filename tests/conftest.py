"""The fixtures the test modules share; the helpers and fakes they share
are the package `testkit` (`testkit.helpers`, `testkit.live_fakes`)."""

import os
import signal

import pytest

from testkit.helpers import ROOT


@pytest.fixture(scope="session", autouse=True)
def ending_signals_not_ignored():
    """A run started under nohup hands SIGHUP ignored to every command the
    tests start, and one started in the background by a shell without job
    control hands SIGINT ignored; the commands rightly leave an ignored
    signal ignored, and the tests that send these signals need them as an
    interactive start leaves them."""
    for name, handler in (("SIGHUP", signal.SIG_DFL), ("SIGINT", signal.default_int_handler)):
        number = getattr(signal, name, None)
        if number is not None and signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, handler)


@pytest.fixture(scope="session", autouse=True)
def tested_build():
    """The sanitizer and Clang runs must test their own build, not the
    installed one (VESMIRA_EXPECT_BUILD names the folder it is in)."""
    expected = os.environ.get("VESMIRA_EXPECT_BUILD")
    if expected:
        import Vesmira

        assert os.path.abspath(Vesmira.__file__).startswith(os.path.join(ROOT, expected)), Vesmira.__file__


@pytest.fixture
def host(monkeypatch):
    """The recording fakes of the host's modules (and of time, pyautogui and
    the Live Stats window) in Vesmira's namespace, undone after the test."""
    from testkit.live_fakes import FakeHost  # imports Vesmira, which only some tests need

    return FakeHost(monkeypatch)


@pytest.fixture
def host_files(tmp_path, monkeypatch):
    """The hosts' settings from nothing but their defaults (no SIMHOST_
    variable of the environment, no certificate folder), the run files and
    the outbox in folders under tmp_path, and no run stored yet; tmp_path."""
    from hostkit import settings, storage

    for name in list(os.environ):
        if name.startswith("SIMHOST_") or name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
            monkeypatch.delenv(name)
    settings.reset()
    settings.configure(data_dir=str(tmp_path / "runs"), outbox_dir=str(tmp_path / "outbox"))
    storage._run = None
    storage.last_run_stem = None
    yield tmp_path
    settings.reset()
    storage._run = None
    storage.last_run_stem = None
