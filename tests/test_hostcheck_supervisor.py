"""The checker's supervisor, with real small hosts run by the command: a
host that forks, ends its own process, leaves a process behind holding
the checker's standard error, or raises anything at all still gets a
bounded run, one line per clause, no traceback and nothing left running.
And the wheel's tests: a fair wheel that lands near a threshold draws
again, and the page states the false-alarm rate the code has."""

import itertools
import os
import re
import sys
import textwrap

import pytest

import vesmira_hostcheck
from vesmira_hostcheck import _calls, _wheel
from vesmira_hostcheck._checks import fair_wheel

from testkit.helpers import ROOT
from test_hostcheck import (  # noqa: F401 - load_host, a fixture
    CASINO,
    CURRENCY,
    TABLE,
    TABLE_ARGUMENTS,
    load_host,
    run_checker,
    tree,
    write_files,
    write_host,
)

pytestmark = pytest.mark.shipped_python

# The whole check with a short time limit for each host call (and, in some
# cases, a signal): its verdicts depend on timing, so these run alone, not
# beside other tests on a busy machine.
alone = pytest.mark.alone
POSIX_ONLY = pytest.mark.skipif(sys.platform == "win32", reason="fork and signals sent to oneself are POSIX's")


def running(pid):
    """Whether the process `pid` still runs (a zombie waiting for a parent
    that does not reap it runs nothing)."""
    if sys.platform == "win32":
        import _winapi

        try:
            handle = _winapi.OpenProcess(0x00100000, False, pid)  # SYNCHRONIZE
        except OSError:
            return False
        try:
            return _winapi.WaitForSingleObject(handle, 0) != _winapi.WAIT_OBJECT_0
        finally:
            _winapi.CloseHandle(handle)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as status:
            return status.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return True


def end(pid):
    if sys.platform == "win32":
        import _winapi

        try:
            handle = _winapi.OpenProcess(0x0001, False, pid)  # PROCESS_TERMINATE
        except OSError:
            return
        try:
            _winapi.TerminateProcess(handle, 1)
        finally:
            _winapi.CloseHandle(handle)
    else:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


# The processes a host starts write their number here (one a line), so
# that a test can see them gone, and end them should the checker not.
STARTED = "HOSTCHECK_STARTED"

# A helper process that the host starts at import, which inherits the
# host process's standard error (the checker's) and sleeps for an hour.
HELPER = """
    import os
    import subprocess
    import sys

    _helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(3600)"])
    with open(os.environ["HOSTCHECK_STARTED"], "a") as _started:
        _started.write(f"{_helper.pid}\\n")
"""

# Each case: the module appended to, the code, extra files, options, the
# clauses that must fail, what the failing line must say, and marks.
SUPERVISED_HOSTS = {
    # The table's numbers come from a reader forked with multiprocessing
    # (Linux's default before 3.14), which outlives every call: it must
    # neither hang the check nor outlive it.
    "a table reader forked with multiprocessing": (
        "Rotamat.py",
        """
        import multiprocessing

        def _deal(numbers, seed):
            import random

            rng = random.Random(seed)
            while True:
                numbers.put(rng.randrange(37))

        _fork = multiprocessing.get_context("fork")
        _numbers = _fork.Queue(maxsize=4)
        _reader = _fork.Process(target=_deal, args=(_numbers, 11))
        _reader.start()
        with open(os.environ["HOSTCHECK_STARTED"], "a") as _started:
            _started.write(f"{_reader.pid}\\n")

        def bet_time_closed(casino, table):
            global betting_open
            if betting_open:
                history.insert(0, _numbers.get(timeout=30))
                betting_open = False
            return True
    """,
        {},
        (),
        [],
        "",
        [POSIX_ONLY],
    ),
    "max_bets ends its process with status 0": (
        "Rotamat.py",
        """
        def max_bets(casino, table):
            os._exit(0)
    """,
        {},
        (),
        ["max_bets"],
        "FAIL max_bets: the host's process ended (exit status 0) during Rotamat.max_bets('Check Casino', 'Table 1')",
        [],
    ),
    "format_time's process killed by a signal": (
        "Rotamat.py",
        """
        import signal

        def format_time(seconds):
            os.kill(os.getpid(), signal.SIGKILL)
    """,
        {},
        (),
        ["format_time"],
        "FAIL format_time: the host's process ended (killed by SIGKILL) during Rotamat.format_time(0)",
        [POSIX_ONLY],
    ),
    # The fresh host process that checks the clauses after max_bets cannot
    # open the table again: each clause it did not reach says so.
    "a table that opens once, and max_bets ends the process": (
        "Rotamat.py",
        """
        def max_bets(casino, table):
            os._exit(0)
    """,
        {
            "opening.py": """
        import os

        def open_table():
            if os.path.exists("opened"):
                raise RuntimeError("the table is open in another window")
            open("opened", "w").close()
    """
        },
        ("--setup", "opening:open_table"),
        ["max_bets"],
        "SKIP format_time: not checked: the fresh host process, started after max_bets failed, did not get this far",
        [],
    ),
    "a helper process that keeps the checker's standard error": ("Rotamat.py", HELPER, {}, (), [], "", []),
    "a helper process that keeps the checker's standard error, and can_I_bet hangs": (
        "Rotamat.py",
        HELPER
        + """
    import time

    def can_I_bet(casino, table):
        time.sleep(3600)
    """,
        {},
        (),
        ["can_I_bet"],
        "FAIL can_I_bet: Rotamat.can_I_bet('Check Casino', 'Table 1') did not return within 2 s",
        [],
    ),
}


def host_case(table):
    return [pytest.param(name, marks=table[name][-1], id=name) for name in table]


def check(tmp_path, monkeypatch, module, code, files, options):
    """The command on the good host with `code` appended to `module`: its
    report, and the numbers of the processes the host started. It returns
    only once its standard output and standard error have both ended, as
    `checker 2>&1 | cat` does."""
    folder = write_host(tmp_path / "host", (module, code))
    write_files(folder, files)
    started = tmp_path / "started"
    monkeypatch.setenv(STARTED, str(started))
    monkeypatch.setenv("HOSTCHECK_FORBIDDEN_LOG", str(tmp_path / "forbidden.log"))
    before = tree(folder)
    try:
        finished = run_checker(
            folder, *TABLE_ARGUMENTS, "--rounds", "1", "--timeout", "2", *options, cwd=tmp_path, timeout=300
        )
    finally:
        pids = [int(line) for line in started.read_text().split()] if started.exists() else []
        left = [pid for pid in pids if running(pid)]
        for pid in left:
            end(pid)
    assert not left, f"the host's processes {left} outlived the check"
    assert "Traceback" not in finished.stdout + finished.stderr, finished.stderr
    assert "Fatal Python error" not in finished.stderr, finished.stderr
    if not files:
        assert tree(folder) == before
    return finished, pids


def lines_by_clause(text):
    """{clause: line} of a report's text, each clause once."""
    lines = {}
    for line in text.splitlines():
        verdict, _, rest = line.partition(" ")
        if verdict in ("PASS", "FAIL", "SKIP"):
            name = rest.partition(":")[0]
            assert name not in lines, f"{name} twice:\n{text}"
            lines[name] = line
    return lines


@alone
@pytest.mark.parametrize("case", host_case(SUPERVISED_HOSTS))
def test_the_supervisor_ends_each_host_with_a_line_per_clause_and_nothing_left(tmp_path, monkeypatch, case):
    module, code, files, options, failing, seen, _ = SUPERVISED_HOSTS[case]
    finished, pids = check(tmp_path, monkeypatch, module, code, files, options)
    lines = lines_by_clause(finished.stdout)
    assert [name for name, line in lines.items() if line.startswith("FAIL")] == failing, finished.stdout
    assert finished.returncode == (1 if failing else 0), finished.stdout + finished.stderr
    # Every clause has its line: PASS, FAIL, or SKIP with why.
    expected = [name for name in vesmira_hostcheck.CLAUSES if name != "setup" or "--setup" in options]
    assert list(lines) == expected, finished.stdout
    assert all(not line.endswith(": ") and "not checked: [" not in line for line in lines.values()), finished.stdout
    if seen:
        assert seen in finished.stdout, finished.stdout
    if "helper" in case or "forked" in case:
        assert pids, "the host started no process"


# A host function, or a value a host function gave, that raises something
# that is no Exception, or an exception that cannot be shown: the clause
# fails with a readable line. Each case: the code appended to Rotamat, the
# failing clause, and what its line says.
RAISING_HOSTS = {
    "KeyboardInterrupt from max_bets": (
        """
        def max_bets(casino, table):
            raise KeyboardInterrupt
    """,
        "max_bets",
        "raised KeyboardInterrupt: (no message)",
    ),
    "SystemExit from format_time": (
        """
        import sys

        def format_time(seconds):
            sys.exit("no clock")
    """,
        "format_time",
        "raised SystemExit: no clock",
    ),
    "GeneratorExit from is_light": (
        """
        def is_light(casino, table):
            raise GeneratorExit("closed")
    """,
        "is_light",
        "raised GeneratorExit: closed",
    ),
    "asyncio.CancelledError from get_base_units": (
        """
        import asyncio

        def get_base_units(casino, table, currency):
            raise asyncio.CancelledError()
    """,
        "get_base_units",
        "raised CancelledError: (no message)",
    ),
    "an error whose __str__ raises": (
        """
        class TableError(Exception):
            def __str__(self):
                raise RuntimeError("no text")

        def max_bets(casino, table):
            raise TableError("no limits")
    """,
        "max_bets",
        "raised TableError: TableError('no limits')",
    ),
    "an error whose __str__ and __repr__ raise": (
        """
        class TableError(Exception):
            def __str__(self):
                raise RuntimeError("no text")

            __repr__ = __str__

        def max_bets(casino, table):
            raise TableError("no limits")
    """,
        "max_bets",
        "raised TableError: (its str and repr raised RuntimeError)",
    ),
    # Raised by the answer's __bool__, in the checker's own code: the
    # clause it was in fails.
    "an answer whose truth raises CancelledError": (
        """
        import asyncio

        class _Answer:
            def __bool__(self):
                raise asyncio.CancelledError("no truth")

        def can_I_bet(casino, table):
            return _Answer()
    """,
        "can_I_bet",
        "the check stopped on CancelledError: no truth, raised outside the host's calls",
    ),
}


@alone
@pytest.mark.parametrize("case", RAISING_HOSTS)
def test_anything_a_host_raises_is_a_failed_clause_with_a_readable_line(tmp_path, monkeypatch, case):
    code, failing, seen = RAISING_HOSTS[case]
    finished, _ = check(tmp_path, monkeypatch, "Rotamat.py", code, {}, ())
    lines = lines_by_clause(finished.stdout)
    assert [name for name, line in lines.items() if line.startswith("FAIL")] == [failing], finished.stdout
    assert seen in lines[failing], lines[failing]
    assert finished.returncode == 1


class _Unshowable(Exception):
    def __str__(self):
        raise ValueError("no text")


class _Unprintable(_Unshowable):
    __repr__ = _Unshowable.__str__


class _NotText(Exception):
    def __str__(self):
        return 7


@pytest.mark.parametrize(
    "error, shown",
    [
        pytest.param(RuntimeError("two\n  lines"), "two lines", id="a message on two lines"),
        pytest.param(RuntimeError(), "(no message)", id="no message"),
        pytest.param(_Unshowable("x"), "_Unshowable('x')", id="str raises: its repr"),
        pytest.param(_Unprintable("x"), "(its str and repr raised ValueError)", id="str and repr raise"),
        pytest.param(_NotText(), "_NotText()", id="str gives no text: its repr"),
    ],
)
def test_an_exception_is_shown_on_one_line_whatever_its_str_does(error, shown):
    assert _calls.one_line(error) == shown


# ---- the wheel ----


@pytest.mark.parametrize(
    "p_values, passed, drawn_again",
    [
        pytest.param((0.3,), True, False, id="far from the threshold"),
        pytest.param((_wheel.NEAR_P / 2, 0.3), True, True, id="near, then fair"),
        pytest.param((_wheel.NEAR_P / 2, _wheel.NEAR_P / 3), False, True, id="near twice"),
        pytest.param((_wheel.NEAR_P**2 / 2,), False, False, id="beyond chance at once"),
    ],
)
def test_a_wheel_test_near_its_threshold_decides_on_fresh_draws(p_values, passed, drawn_again):
    samples = []

    def test(sample):
        samples.append(sample)
        return p_values[sample], f"seen {sample}", f"failed {sample}"

    assert _wheel.judged(test)[0] == passed
    assert samples == ([0, 1] if drawn_again else [0])


def near_miss_draws():
    """7,400 draws whose counts a fair wheel gives about once in 150,000
    checks (chi-square 85 with 36 degrees of freedom), in a shuffled
    order."""
    import random

    counts = [200] * 37
    for number, change in ((0, 60), (1, -60), (2, 60), (3, -60), (4, 36), (5, -36)):
        counts[number] += change
    draws = [number for number, count in enumerate(counts) for _ in range(count)]
    random.Random(7).shuffle(draws)
    return draws


@alone
@pytest.mark.parametrize(
    "after, verdict",
    [
        pytest.param("fair", "PASS", id="a fair wheel's unlucky first draws"),
        pytest.param("the same", "FAIL", id="a wheel off every time"),
    ],
)
def test_a_wheel_whose_counts_land_near_the_threshold_is_judged_on_fresh_draws(load_host, monkeypatch, after, verdict):  # noqa: F811 - the fixture imported above
    first = near_miss_draws()
    assert _wheel.NEAR_P**2 < _wheel.counts_uneven(first)[0] < _wheel.NEAR_P
    load_host()
    # The first draws, then a fair wheel or more of the same.
    rest = fair_wheel(5) if after == "fair" else itertools.cycle(first).__next__
    monkeypatch.setattr(sys.modules["Percentages"], "spin_wheel", itertools.chain(first, iter(rest, None)).__next__)
    report = vesmira_hostcheck.check_host(CASINO, TABLE, CURRENCY, rounds=1, timeout=5)
    line = next(clause for clause in report.clauses if clause.name == "spin_wheel")
    assert line.verdict == verdict, str(report)
    assert ("so drawn again" if verdict == "PASS" else "and again on fresh draws") in line.detail, line.detail


def test_the_page_states_the_false_alarm_rate_of_the_wheel_tests():
    page = open(os.path.join(ROOT, "docs", "host-guide", "checker.md"), encoding="utf-8").read()
    stated = re.search(r"a fair wheel fails one check in about ([\d,]+)", page)
    assert stated, "the page states no false-alarm rate"
    assert int(stated.group(1).replace(",", "")) == round(1 / _wheel.FALSE_ALARM_PER_CHECK, -5)
    assert f"p below {_wheel.NEAR_P:g}" in textwrap.dedent(page).replace("\n", " ")
