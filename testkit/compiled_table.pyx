# cython: language_level=3
"""A host whose functions are compiled with Cython, as a host shipped as
compiled modules has them: no Python code runs inside them or between
them, so the interpreter itself gets no chance to act on a signal while a
run calls them.

It plays Rotamat (the table), `time` (its sleep waits for nothing) and
`pyautogui` (the screen size) at once, and logs the name of every call.
One call, named by `configure`, waits for the signal: it writes "waiting"
on standard output, then blocks reading one byte from standard input,
retrying a read that the signal interrupts, as a C library would. The test
sends SIGINT and then that byte, so the signal always arrives while the
call runs. The call then answers so that a run that went on would place
chips: the table not light, bets open, a spin closed, a zero read.
"""

cdef extern from "<unistd.h>":
    ssize_t read(int fd, void* buffer, size_t count)
    ssize_t write(int fd, const void* buffer, size_t count)

cdef list log = []
cdef object waiting_call = None
cdef bint closed_before = False
cdef int spins = 0
cdef int chips = 0


def configure(name):
    """Which call waits for the signal: "is_light", "can_I_bet",
    "bet_time_closed", "result wait" (the can_I_bet that follows a closed
    spin), "result_check", "chip click" or "sleep"."""
    global waiting_call
    waiting_call = name
    del log[:]


def calls():
    return list(log)


cdef bint waits(str name) except -1:
    global waiting_call
    if name != waiting_call:
        return False
    waiting_call = None
    cdef char byte = 0
    write(1, b"waiting\n", 8)
    while read(0, &byte, 1) < 0:
        pass
    log.append("signalled")
    return True


cdef record(str name):
    global chips
    log.append(name)
    if name in ("click_on_red", "click_on_black", "click_at_base_unit"):
        chips += 1
        if chips > 40:
            raise RuntimeError("the run went on placing chips")


def is_light(casino, table):
    record("is_light")
    waits("is_light")
    return False


def can_I_bet(casino, table):
    global closed_before
    record("can_I_bet")
    waits("result wait" if closed_before else "can_I_bet")
    closed_before = False
    return True


def bet_time_closed(casino, table):
    global closed_before, spins
    record("bet_time_closed")
    waits("bet_time_closed")
    closed_before = True
    spins += 1
    return True


def result_check(casino, table, position):
    record("result_check")
    if waits("result_check"):
        return 0
    return 1 + (spins * 7 + position) % 36


def get_base_units(casino, table, currency):
    record("get_base_units")
    return [1, 5]


def find_best_combination(casino, table, currency, stake, version):
    record("find_best_combination")
    return {stake: 1}


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    record("click_at_base_unit")


def click_on_red(casino, table):
    record("click_on_red")
    waits("chip click")


def click_on_black(casino, table):
    record("click_on_black")
    waits("chip click")


def click_at_undo(casino, table, balance, initial_balance):
    record("click_at_undo")


def click_at(x, y):
    record("click_at")


def max_bets(casino, table):
    record("max_bets")
    return [35, 17, 11, 8, 6, 5, 500]


def mute(casino, table):
    record("mute")


def speak_message():
    record("speak_message")


def format_time(seconds):
    record("format_time")
    return "0:00:00"


def save_balance(values):
    record("save_balance")


def save_data(record_items):
    record("save_data")


def send_email(*report, from_addr=None):
    record("send_email")


def time():
    return 0.0


def sleep(seconds):
    record("sleep")
    waits("sleep")


def size():
    return (1280, 1024)
