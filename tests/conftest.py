"""The fixtures the test modules share; the helpers and fakes they share
are the package `testkit` (`testkit.helpers`, `testkit.live_fakes`)."""

import os
import signal

import pytest

from testkit.helpers import ROOT


# Which tests a run of the suite takes, beyond pytest's own -m and -k.
# A build of the modules other than the default one (the sanitizer's, the
# Clang one: --variant=build) can only change what a test of the modules
# sees; another interpreter or platform (--variant=interpreter: Python 3.13,
# the Windows CPython under Wine) also changes what the Python that ships
# does. The tests of the repository's own tools, hosts, docs and web table
# (marked `once`) run in the default run alone, and those of the Python
# that ships (marked `shipped_python`) in every run but the build variants'.
VARIANT_LEAVES_OUT = {"build": ("once", "shipped_python"), "interpreter": ("once",)}


def pytest_addoption(parser):
    parser.addoption(
        "--variant",
        choices=sorted(VARIANT_LEAVES_OUT),
        help="leave out the tests that this variant of the build or interpreter cannot change",
    )
    parser.addoption(
        "--pass",
        dest="timing_pass",
        choices=("together", "alone"),
        help="together: only the tests that may run beside others (under pytest-xdist); "
        "alone: only the timing-sensitive tests (marked `alone`)",
    )


def pytest_collection_modifyitems(config, items):
    left_out = VARIANT_LEAVES_OUT.get(config.getoption("variant"), ())
    timing_pass = config.getoption("timing_pass")
    kept, deselected = [], []
    for item in items:
        markers = {marker.name for marker in item.iter_markers()}
        leave_out = bool(markers.intersection(left_out))
        if timing_pass is not None:
            leave_out = leave_out or (("alone" in markers) != (timing_pass == "alone"))
        (deselected if leave_out else kept).append(item)
    if deselected:
        config.hook.pytest_deselected(items=deselected)
        items[:] = kept


def pytest_sessionfinish(session, exitstatus):
    """One pass of a run split in two may find nothing to run (`make test
    ARGS="-k name"` names tests of the other pass only); that pass passes."""
    if session.config.getoption("timing_pass") is not None and exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.OK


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
