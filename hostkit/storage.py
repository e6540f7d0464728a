"""Run storage shared by the hosts: `save_balance` / `save_data` write one
JSON file per run under the data folder (the data_dir setting). The run
file, the report and the Live Stats screenshot of one run share one file
stem; what was written last is kept here for the host's own program (the
demos print it)."""

import json
import os
from datetime import datetime

from hostkit import settings
from hostkit.files import write_new, write_text_atomically

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance", "result", "duration")
LIST_NAMES = ("spins", "balances")

last_run_file = None  # path of the run file written last
last_run_stem = None  # its file name without ".json": the report and the screenshot take the same
last_snapshot = None  # path of the Live Stats screenshot taken last
_run = None  # the run being saved: {"path": ..., "content": {...}}


def format_time(seconds):
    """Whole seconds -> "H:MM:SS"."""
    hours, rest = divmod(int(seconds), 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"


def _save_run_part(name, value):
    global _run, last_run_file, last_run_stem
    if _run is None or name in _run["content"]:
        now = datetime.now()
        content = {"saved_at": now.isoformat(timespec="seconds"), name: value}
        path = write_new(
            settings.get("data_dir"), "run-" + now.strftime("%Y%m%d-%H%M%S"), ".json", json.dumps(content, indent=1)
        )
        _run = {"path": path, "content": content}
        last_run_stem = os.path.splitext(os.path.basename(path))[0]
    else:
        _run["content"][name] = value
        write_text_atomically(_run["path"], json.dumps(_run["content"], indent=1))
    last_run_file = _run["path"]
    return _run["path"]


def save_balance(values):
    """Stores a graph list of the current run: the first call of a run stores
    the x values, the second the balances."""
    used = _run["content"] if _run is not None else {}
    name = next((n for n in LIST_NAMES if n not in used), LIST_NAMES[0])
    _save_run_part(name, list(values))


def save_data(record):
    """Stores the run record (nine items) in the current run's file; the next
    save_balance starts a new run file."""
    global _run
    record = list(record)
    if len(record) != len(RECORD_FIELDS):
        raise ValueError(f"a run record has {len(RECORD_FIELDS)} items, not {len(record)}")
    path = _save_run_part("record", dict(zip(RECORD_FIELDS, record)))
    _run = None
    return path


def new_stem(prefix):
    """A file stem for a file that belongs to no stored run."""
    return f"{prefix}-{datetime.now().strftime('%Y%m%d-%H%M%S')}"
