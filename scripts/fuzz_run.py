"""Coverage-guided fuzzing of every exported function of both modules with
atheris, against the recording fakes of a host (nothing clicks, nothing
sleeps).

Each input is one call: which function, the fake table's script (history,
spins, answers, chips, table maxima, the wheel's numbers, a chip
combination), a file's bytes, then the positional arguments and the keyword
arguments. The bytes are read
by a small grammar (`Reader`): every byte string is some call, and every
value this file can write (`encode`) reads back as itself, so that the seed
corpus holds the calls of the test tables and the odd values exactly.

A call breaks its contract, and the input is a finding, when it raises an
exception its function may not raise (SystemError; anything but TypeError
for arguments that do not bind; an exception without the function's
traceback entry; a BaseException, the refused casino's exit aside), answers
a value outside its documented range, stores a live run that raised, or
differs from the same rules in plain Python.
Crashes and sanitizer reports end the run on their own.

    python scripts/fuzz_run.py --seeds DIR     write the seed corpus into DIR
    python scripts/fuzz_run.py --show FILE...  print each input as the call it makes
    python scripts/fuzz_run.py [libFuzzer options] [CORPUS...]   fuzz (atheris)
"""

import ast
import contextlib
import importlib
import inspect
import io
import json
import os
import pathlib
import struct
import sys
import tempfile
import types
from decimal import Decimal, InvalidOperation
from fractions import Fraction

from testkit.helpers import ROOT, traceback_names
from testkit.live_fakes import CallLog, FakeDatetime, FakeLiveGraphModule, FakePyautogui, FakeRotamat, FakeTime
from testkit.odd_values import ODD_OBJECTS, FloatSub, IntSub, StrSub
from tools import strategy_rules

STUBS = {
    "Vesmira": os.path.join(ROOT, "src", "strategy", "Vesmira-stubs", "__init__.pyi"),
    "Add_strategy_Vesmira": os.path.join(ROOT, "src", "installer", "Add_strategy_Vesmira-stubs", "__init__.pyi"),
}
INSTALLER = "Add_strategy_Vesmira"

MAX_ITEMS = 12  # items of one list, tuple or dict
MAX_DEPTH = 3  # containers inside containers
MAX_ARGS = 13  # positional or keyword arguments: two more than the longest signature
CALL_LIMIT = 400  # host calls of one live run or colour plan (RunAway past it)
SPIN_LIMIT = 2000  # wheel spins of one estimate (the wheel raises past it)


# --- the signatures, read from the stubs ------------------------------------------------------


def stub_signatures(module):
    """{name: inspect.Signature} of the functions the stub declares."""
    with open(STUBS[module], encoding="utf-8") as file:
        tree = ast.parse(file.read())
    signatures = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            kinds = [(a.arg, inspect.Parameter.POSITIONAL_ONLY) for a in node.args.posonlyargs]
            kinds += [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in node.args.args]
            signatures[node.name] = inspect.Signature([inspect.Parameter(name, kind) for name, kind in kinds])
    return signatures


SIGNATURES = {name: signature for module in STUBS for name, signature in stub_signatures(module).items()}
INSTALLER_FUNCTIONS = set(stub_signatures(INSTALLER))
TARGETS = sorted(SIGNATURES)
# Keyword names tried besides each function's own: near misses, another
# function's, the empty name.
EXTRA_KEYWORDS = ["", "x", "stepp", "quiet", "casino", "result"]


# --- the byte grammar ----------------------------------------------------------------------------

TAGS = [
    "none",
    "true",
    "false",
    "small int",
    "int",
    "float",
    "fraction",
    "decimal",
    "str",
    "bytes",
    "list",
    "tuple",
    "dict",
    "odd",
    "int subclass",
    "float subclass",
    "str subclass",
    "path",
]
TAG = {name: index for index, name in enumerate(TAGS)}


class Unencodable(Exception):
    """A value the grammar cannot write (a seed that is left out)."""


class Reader:
    """Reads values from fuzzer bytes; past the end every byte reads as 0,
    so any byte string is a complete call."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def chunk(self, size):
        part = self.data[self.pos : self.pos + size]
        self.pos += size
        return part + bytes(size - len(part))

    def blob(self):
        # A two-byte length, so that a page or a data file fits.
        size = int.from_bytes(self.chunk(2), "little")
        return self.chunk(min(size, len(self.data) - min(self.pos, len(self.data))))

    def short_bytes(self):
        return self.chunk(self.byte())

    def int_(self):
        return int.from_bytes(self.short_bytes(), "little", signed=True)

    def float_(self):
        return struct.unpack("<d", self.chunk(8))[0]

    def text(self):
        raw = self.short_bytes()
        try:
            return raw.decode("utf-8", "surrogatepass")
        except UnicodeDecodeError:
            return raw.decode("utf-8", "replace")

    def items(self, depth):
        return [self.value(depth + 1) for _ in range(self.byte() % (MAX_ITEMS + 1))]

    def value(self, depth=0):
        tag = TAGS[self.byte() % len(TAGS)]
        if tag in ("list", "tuple", "dict") and depth >= MAX_DEPTH:
            return None
        match tag:
            case "none":
                return None
            case "true":
                return True
            case "false":
                return False
            case "small int":
                return int.from_bytes(self.chunk(1), "little", signed=True)
            case "int":
                return self.int_()
            case "float":
                return self.float_()
            case "fraction":
                return Fraction(self.int_(), self.int_() or 1)
            case "decimal":
                try:
                    return Decimal(self.text())
                except (InvalidOperation, ValueError):
                    return Decimal(0)
            case "str":
                return self.text()
            case "bytes":
                return self.short_bytes()
            case "list":
                return self.items(depth)
            case "tuple":
                return tuple(self.items(depth))
            case "dict":
                pairs = {}
                for _ in range(self.byte() % (MAX_ITEMS + 1)):
                    key, value = self.value(depth + 1), self.value(depth + 1)
                    with contextlib.suppress(Exception):
                        pairs[key] = value
                return pairs
            case "odd":
                return ODD_OBJECTS[self.byte() % len(ODD_OBJECTS)]
            case "int subclass":
                return IntSub(self.int_())
            case "float subclass":
                return FloatSub(self.float_())
            case "str subclass":
                return StrSub(self.text())
            case "path":
                return pathlib.PurePosixPath(self.text())
        raise AssertionError(tag)


def short_bytes(raw):
    if len(raw) > 255:
        raise Unencodable(f"{len(raw)} bytes")
    return bytes([len(raw)]) + raw


def encode_int(number):
    size = (number.bit_length() + 8) // 8
    return short_bytes(number.to_bytes(size, "little", signed=True) if number else b"")


def encode_text(text):
    return short_bytes(text.encode("utf-8", "surrogatepass"))


def encode_items(values, depth):
    if len(values) > MAX_ITEMS or depth >= MAX_DEPTH:
        raise Unencodable("container too large or too deep")
    return bytes([len(values)]) + b"".join(encode(value, depth + 1) for value in values)


def encode(value, depth=0):
    """The bytes that `Reader.value` reads back as `value` (an equal value of
    the same type, the same object for an odd one)."""
    kind = type(value)
    if value is None or value is True or value is False:
        return bytes([TAG[{None: "none", True: "true", False: "false"}[value]]])
    if kind is int:
        if -128 <= value < 128:
            return bytes([TAG["small int"]]) + value.to_bytes(1, "little", signed=True)
        return bytes([TAG["int"]]) + encode_int(value)
    if kind is float:
        return bytes([TAG["float"]]) + struct.pack("<d", value)
    if kind is Fraction:
        return bytes([TAG["fraction"]]) + encode_int(value.numerator) + encode_int(value.denominator)
    if kind is Decimal:
        return bytes([TAG["decimal"]]) + encode_text(str(value))
    if kind is str:
        return bytes([TAG["str"]]) + encode_text(value)
    if kind is bytes:
        return bytes([TAG["bytes"]]) + short_bytes(value)
    if kind in (list, tuple):
        return bytes([TAG[kind.__name__]]) + encode_items(list(value), depth)
    if kind is dict:
        if len(value) > MAX_ITEMS or depth >= MAX_DEPTH:
            raise Unencodable("dict too large or too deep")
        pairs = b"".join(encode(k, depth + 1) + encode(v, depth + 1) for k, v in value.items())
        return bytes([TAG["dict"], len(value)]) + pairs
    if kind is IntSub:
        return bytes([TAG["int subclass"]]) + encode_int(int(value))
    if kind is FloatSub:
        return bytes([TAG["float subclass"]]) + struct.pack("<d", float(value))
    if kind is StrSub:
        return bytes([TAG["str subclass"]]) + encode_text(str(value))
    if isinstance(value, pathlib.PurePath):
        return bytes([TAG["path"]]) + encode_text(str(value))
    for index, odd in enumerate(ODD_OBJECTS):
        if value is odd:
            return bytes([TAG["odd"], index])
    raise Unencodable(repr(value))


# --- one call --------------------------------------------------------------------------------

SCRIPT_FIELDS = ["history", "spins", "can_bet", "closed", "light", "base_units", "max_bets", "wheel", "combination"]


class Call(types.SimpleNamespace):
    """target, script (dict of SCRIPT_FIELDS), file (bytes), args, kwargs."""


def as_list(value):
    return list(value) if isinstance(value, (list, tuple)) else [value]


def keyword_names(target):
    """The keyword names an input can give: the function's own parameters,
    then the extra ones."""
    return [*SIGNATURES[target].parameters, *EXTRA_KEYWORDS]


def read_call(data):
    reader = Reader(data)
    target = TARGETS[reader.byte() % len(TARGETS)]
    script = {field: reader.value() for field in SCRIPT_FIELDS}
    file = reader.blob()
    args = [reader.value() for _ in range(reader.byte() % (MAX_ARGS + 1))]
    names = keyword_names(target)
    kwargs = {}
    for _ in range(reader.byte() % (MAX_ARGS + 1)):
        name = names[reader.byte() % len(names)]
        kwargs[name] = reader.value()
    return Call(target=target, script=script, file=file, args=args, kwargs=kwargs)


def write_call(target, args=(), kwargs=None, file=b"", **script):
    """The input bytes of one call (the fake table's fields not given are
    empty lists, the fakes' defaults)."""
    names = keyword_names(target)
    if len(args) > MAX_ARGS or len(kwargs or {}) > MAX_ARGS:
        raise Unencodable("too many arguments")
    parts = [bytes([TARGETS.index(target)])]
    parts += [encode(script.get(field, [])) for field in SCRIPT_FIELDS]
    parts += [len(file).to_bytes(2, "little"), file, bytes([len(args)])]
    parts += [encode(value) for value in args]
    parts.append(bytes([len(kwargs or {})]))
    for name, value in (kwargs or {}).items():
        parts += [bytes([names.index(name)]), encode(value)]
    return b"".join(parts)


# --- the fake host -------------------------------------------------------------------------------


class Refused(BaseException):
    """The refused casino's os._exit, raised instead of ending the process."""


class FakeOs:
    def __getattr__(self, name):
        return getattr(os, name)

    def _exit(self, status):
        raise Refused(status)


class BoundedWheel:
    """The host's Percentages: answers its numbers in a cycle and raises
    after SPIN_LIMIT spins, so that no input runs long."""

    class Exhausted(Exception):
        pass

    def __init__(self, numbers):
        self.numbers = numbers or [0]
        self.spins = 0

    def spin_wheel(self):
        if self.spins >= SPIN_LIMIT:
            raise self.Exhausted
        self.spins += 1
        return self.numbers[self.spins % len(self.numbers)]


class FakeTk:
    """tkinter's Tk root and messagebox for the refusal dialog."""

    def Tk(self):
        return self

    def withdraw(self):
        pass

    def attributes(self, *args):
        pass

    def destroy(self):
        pass

    def showerror(self, *args, **kwargs):
        pass


class Host:
    """The fakes, installed once in Vesmira's namespace; each call gets a
    fresh table and wheel."""

    def __init__(self, vesmira, folder):
        self.vesmira = vesmira
        self.folder = folder
        self.log = CallLog()
        self.log.limit = CALL_LIMIT
        tk = FakeTk()
        for name, fake in [
            ("time", FakeTime(self.log)),
            ("pyautogui", FakePyautogui(self.log)),
            ("datetime", FakeDatetime(self.log)),
            ("Live_Graph", FakeLiveGraphModule(self.log)),
            ("os", FakeOs()),
            ("tk", tk),
            ("messagebox", tk),
        ]:
            setattr(vesmira, name, fake)
        os.environ.pop("VESMIRA_SUPPORT_EMAIL", None)
        # The one file a call reads or edits (a data file, a page).
        self.data_file = os.path.join(folder, "data.json")

    def set_up(self, call):
        self.log.clear()
        script = call.script
        table = {field: as_list(script[field]) for field in SCRIPT_FIELDS[:5]}
        for field in ("base_units", "max_bets"):
            # An empty list leaves the fakes' default chips and maxima.
            if as_list(script[field]) != []:
                table[field] = as_list(script[field])
        # find_best_combination's answer: {stake: 1} unless the script
        # gives one (any value, a dict of chips and counts or not).
        combination = script["combination"]
        if as_list(combination) != []:
            table["combination"] = lambda stake: combination
        self.rotamat = FakeRotamat(self.log, **table)
        # The chips the table answers, the very objects: an answer is judged
        # by identity, and a float written twice is two objects.
        self.chips = self.rotamat.base_units
        self.vesmira.Rotamat = self.rotamat
        self.vesmira.Percentages = BoundedWheel(as_list(script["wheel"]))
        with open(self.data_file, "wb") as file:
            file.write(call.file)

    def path_for(self, value):
        """A path argument kept inside the fuzzing folder: a text, bytes, a
        path object or a number (an open file descriptor) becomes the
        folder's file of the same kind; any other object is passed on."""
        if isinstance(value, (str, int)):
            return self.data_file
        if isinstance(value, bytes):
            return os.fsencode(self.data_file)
        if isinstance(value, pathlib.PurePath):
            return pathlib.Path(self.data_file)
        return value


# --- the contracts -------------------------------------------------------------------------------


class Broken(AssertionError):
    """A call broke its function's contract."""


def outcome(function, *args, **kwargs):
    try:
        return function(*args, **kwargs), None
    except Exception as error:  # noqa: BLE001 - every ordinary exception is an outcome
        return None, error


def same(value, expected):
    # JSON's NaN and nested values: equal by representation and type.
    return type(value) is type(expected) and (value == expected or repr(value) == repr(expected))


def plain_read_data(file_path):
    """read_data_from_file in plain Python."""
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path) as file:
        data = json.load(file)
    return data


def edit_outcome(function, bound, path, host, call):
    """What add_code_after_line prints and leaves in the file, given the
    file as `path`, starting from the input's file."""
    with open(host.data_file, "wb") as file:
        file.write(call.file)
    arguments = dict(bound.arguments, file_path=path)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        function(*arguments.values())
    with open(host.data_file, "rb") as file:
        return printed.getvalue(), file.read()


def same_for_every_path_form(function, call, bound, host):
    """A page named by bytes or a path object is edited as one named by
    text."""
    path = bound.arguments["file_path"]
    if type(path) is str or not isinstance(path, (bytes, pathlib.PurePath)):
        return
    as_text = edit_outcome(function, bound, host.data_file, host, call)
    given = edit_outcome(function, bound, path, host, call)
    if given != as_text:
        raise Broken(f"add_code_after_line named the file as {path!r}: {given!r}, as text: {as_text!r}")


def check(call, host, modules):
    """Runs one call; raises Broken when it breaks the contract."""
    vesmira, installer = modules
    name = call.target
    function = getattr(installer if name in INSTALLER_FUNCTIONS else vesmira, name)
    host.set_up(call)
    args, kwargs = list(call.args), dict(call.kwargs)
    signature = SIGNATURES[name]
    try:
        bound = signature.bind(*args, **kwargs)
    except TypeError:
        bound = None
    if bound is not None and "file_path" in bound.arguments:
        # Only the fuzzing folder's files are read or written.
        bound.arguments["file_path"] = host.path_for(bound.arguments["file_path"])
        args, kwargs = list(bound.args), dict(bound.kwargs)
    try:
        value, error = outcome(function, *args, **kwargs)
    except Refused:
        # The refused casino ends the process (here, raises) after its dialog.
        if name == "Vesmira_Strategy" and bound.arguments["casino"] == "Stake_us":
            return
        raise
    entry = f"{function.__module__}.{name}"
    if bound is None:
        # Refused as a Python function refuses them (the interpreter itself
        # refuses a one-argument function's, before the call).
        if not isinstance(error, TypeError):
            raise Broken(f"{name} given arguments that do not bind: {value!r}/{error!r}") from error
        return
    if error is not None:
        if isinstance(error, SystemError):
            raise Broken(f"{name} raised {error!r}") from error
        if entry not in traceback_names(error):
            raise Broken(f"{name} raised {error!r} without its traceback entry") from error
    arguments = bound.arguments
    if hasattr(strategy_rules, name) or name == "read_data_from_file":
        reference = plain_read_data if name == "read_data_from_file" else getattr(strategy_rules, name)
        expected, expected_error = outcome(reference, *bound.args)
        if expected_error is not None:
            if type(error) is not type(expected_error):
                raise Broken(f"{name} gave {value!r}/{error!r}, plain Python {expected_error!r}") from error
        elif error is not None or not same(value, expected):
            raise Broken(f"{name} gave {value!r}/{error!r}, plain Python {expected!r}") from error
        return
    if name == "add_code_after_line":
        if error is not None:
            raise Broken(f"add_code_after_line raised {error!r}") from error
        if value is not None:
            raise Broken(f"add_code_after_line returned {value!r}")
        same_for_every_path_form(function, call, bound, host)
        return
    if error is not None:
        if name == "Vesmira_Strategy" and "Rotamat.send_email" in host.log.names():
            raise Broken(f"the live run raised {error!r} after its report")
        return
    if name == "colors_bet":
        good = value is None or (isinstance(value, list) and len(value) == 4 and set(value) <= {"red", "black"})
    elif name == "Vesmira_Strategy":
        good = value is None and "Rotamat.send_email" in host.log.names()
    elif name == "Vesmira_Simulator":
        good = value in ("yes", "no") and type(value) is str
    elif name == "Vesmira_Percentage":
        good = type(value) is float and 0.0 <= value <= 100.0
    elif name == "Vesmira_Optimal_Base_Unit":
        good = (
            type(value) is tuple
            and len(value) == 2
            and any(value[0] is chip for chip in host.chips)
            and type(value[1]) is float
            and 0.0 <= value[1] <= 100.0
        )
    else:
        raise Broken(f"no contract for {name}")
    if not good:
        raise Broken(f"{name}{tuple(arguments.values())!r} answered {value!r}")


# --- the seed corpus ---------------------------------------------------------------------------

TABLE_MODULES = [
    "test_wheel_progression",
    "test_arguments",
    "test_colors_bet",
    "test_data_reader",
    "test_installer",
    "test_simulator",
    "test_live_run",
    "test_percentage",
    "test_optimal_base_unit",
]


def table_rows():
    """Every row of every parametrized table of the tests' modules (each a
    tuple of values), and their modules."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    modules = [importlib.import_module(name) for name in TABLE_MODULES]
    rows = []
    for module in modules:
        for test in vars(module).values():
            for mark in getattr(test, "pytestmark", []):
                if mark.name != "parametrize":
                    continue
                for row in mark.args[1]:
                    row = getattr(row, "values", row)  # pytest.param
                    rows.append(tuple(row) if isinstance(row, (tuple, list)) and "," in mark.args[0] else (row,))
    return rows, {module.__name__: module for module in modules}


def flatten(values, depth=0):
    for value in values:
        yield value
        if isinstance(value, (tuple, list)) and depth < 2:
            yield from flatten(value, depth + 1)
        elif isinstance(value, dict) and depth < 2:
            yield from flatten(value.values(), depth + 1)


def seed_calls():
    """(target, keywords of write_call) of every seed."""
    rows, modules = table_rows()
    installer_tests = modules["test_installer"]
    values = list(flatten([value for row in rows for value in row])) + list(ODD_OBJECTS)
    amounts = [1, 100, 10, 30]
    place = ["Casino", "Table", "EUR"]
    live_tail = [None, "to@example.com", "v", True]
    table = [17, 32]  # the two newest numbers a plan reads
    calls = []
    for value in values:
        if isinstance(value, (bytes, str)):
            calls.append(("read_data_from_file", {"args": ["data.json"], "file": as_bytes(value)}))
            page = as_bytes(value)
            calls.append(
                (
                    "add_code_after_line",
                    {"args": ["index.html", installer_tests.CODE1, installer_tests.ANCHOR], "file": page},
                )
            )
            calls.append(("add_code_after_line", {"args": [b"index.html", value, "Quenthar"], "file": page}))
        calls.append(("get_color", {"args": [value]}))
        calls.append(("bet_amount_per_step", {"args": [value]}))
        calls.append(("can_I_reset", {"args": [value, ["L", "W", "W"]]}))
        calls.append(("can_I_reset", {"args": [3, value]}))
        calls.append(("colors_bet", {"args": [*place, 100, 100, "v"], "history": as_list(value) + [17, 32]}))
        calls.append(("Vesmira_Simulator", {"args": [value, 100, 10, 30]}))
    for row in rows:
        for start in range(len(row)):
            four = list(row[start : start + 4])
            if len(four) == 4 and all(isinstance(v, (int, float, Decimal, Fraction)) for v in four):
                wheel = next((v for v in row[start + 4 :] if isinstance(v, list)), [7, 0])
                calls.append(("Vesmira_Simulator", {"args": four, "wheel": wheel}))
                calls.append(("Vesmira_Percentage", {"args": [*four, True], "wheel": wheel}))
                calls.append(("Vesmira_Optimal_Base_Unit", {"args": [*place, *four[1:]], "wheel": wheel}))
                calls.append(
                    (
                        "Vesmira_Strategy",
                        {"args": [*place, *four, *live_tail], "spins": ["W", "L", "L"], "history": table},
                    )
                )
    for arguments, spins, max_color, _, _ in modules["test_live_run"].OUTCOMES.values():
        given = dict(zip(["base_unit", "initial_balance", "goal", "max_loss"], amounts)) | arguments
        calls.append(
            (
                "Vesmira_Strategy",
                {
                    "args": [*place, *given.values(), *live_tail],
                    "spins": spins,
                    "max_bets": [35, 17, 11, 8, 6, 5, max_color],
                    "history": table,
                },
            )
        )
    for spins, *_ in modules["test_live_run"].PROGRESSION.values():
        calls.append(
            ("Vesmira_Strategy", {"args": [*place, *amounts, *live_tail], "spins": spins.split(), "history": table})
        )
    # The refused casino: its dialog and the end of the process, faked.
    calls.append(("Vesmira_Strategy", {"args": ["Stake_us", "Table", "EUR", *amounts, *live_tail]}))
    for name, signature in SIGNATURES.items():
        # Every parameter by keyword, once.
        if all(p.kind is p.POSITIONAL_OR_KEYWORD for p in signature.parameters.values()):
            calls.append((name, {"kwargs": {p: 1 for p in signature.parameters}}))
    return calls


def as_bytes(value):
    return value if isinstance(value, bytes) else value.encode("utf-8", "surrogatepass")


def write_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    written = set()
    for target, fields in seed_calls():
        try:
            data = write_call(target, **fields)
        except Unencodable:
            continue
        if data not in written:
            written.add(data)
            with open(os.path.join(folder, f"seed-{len(written):05d}"), "wb") as file:
                file.write(data)
    print(f"{len(written)} seeds in {folder}")


# --- running -------------------------------------------------------------------------------------


def load_modules(folder):
    import Vesmira

    # The installer's work is its import, once a process (a second import
    # gives the same module): here it edits the fuzzing folder's page, from
    # then on the fuzzer calls the function it edits with.
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from test_installer import ANCHOR, OPTION

    page = os.path.join(folder, "index.html")
    with open(page, "w") as file:
        file.write(f"<select>\n{ANCHOR}\n</select>\n")
    sys._MEIPASS = folder
    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Vesmira
    with open(page) as file:
        if file.read() != f"<select>\n{ANCHOR}\n{OPTION}\n</select>\n":
            raise SystemExit("the installer's import did not edit the page")

    missing = {name for name in SIGNATURES if name not in vars(Vesmira) and name not in vars(Add_strategy_Vesmira)}
    if missing:
        raise SystemExit(f"the stubs declare functions the modules lack: {sorted(missing)}")
    return Vesmira, Add_strategy_Vesmira


def show(paths):
    for path in paths:
        with open(path, "rb") as file:
            call = read_call(file.read())
        arguments = [repr(value) for value in call.args] + [f"{k}={v!r}" for k, v in call.kwargs.items()]
        print(f"{path}:\n  {call.target}({', '.join(arguments)})")
        for field in SCRIPT_FIELDS:
            print(f"  {field} = {call.script[field]!r}")
        print(f"  file = {call.file!r}")


def fuzz(argv):
    import atheris

    folder = tempfile.mkdtemp(prefix="vesmira-fuzz-")
    modules = load_modules(folder)
    host = Host(modules[0], folder)
    sink = io.StringIO()

    def one_input(data):
        sink.seek(0)
        sink.truncate()
        with contextlib.redirect_stdout(sink):
            check(read_call(data), host, modules)

    atheris.Setup(argv, one_input)
    atheris.Fuzz()


def main():
    if sys.argv[1:2] == ["--seeds"]:
        write_seeds(sys.argv[2])
    elif sys.argv[1:2] == ["--show"]:
        show(sys.argv[2:])
    else:
        fuzz(sys.argv)


if __name__ == "__main__":
    main()
