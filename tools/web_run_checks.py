"""Checks of a live run at the web table: the host's clicks against the
clicks that the table recorded, and the money."""

import statistics
from collections import Counter
from typing import Any

# The table's event log as its server hands it (JSON).
Log = dict[str, Any]


def table_events(log: Log) -> list[dict[str, Any]]:
    """Every click event of the table's log, finished rounds first."""
    return [event for record in log["rounds"] for event in record["events"]] + list(log["current"]["events"])


def click_report(clicks: list[tuple[str, Any, float]], first_seq: int, log: Log) -> dict[str, Any]:
    """`clicks`: the host's (target, value, time) of a run, in order; the
    page numbered the first of them `first_seq` + 1. Each click must be
    recorded once, on the target it was meant for."""
    last_seq = first_seq + len(clicks)
    recorded = [
        event
        for event in table_events(log)
        if isinstance(event.get("seq"), int) and first_seq < event["seq"] <= last_seq
    ]
    kinds = Counter(event["kind"] for event in recorded)
    seen = Counter(event["seq"] for event in recorded)
    missing = [first_seq + i + 1 for i in range(len(clicks)) if seen[first_seq + i + 1] == 0]
    doubled = sorted(seq for seq, count in seen.items() if count > 1)
    misplaced = []
    latencies_ms = []
    for event in recorded:
        target, value, clicked_at = clicks[event["seq"] - first_seq - 1]
        if (event["target"], event.get("value")) != (target, value):
            misplaced.append((event["seq"], (target, value), (event["target"], event.get("value"))))
        if event["kind"] != "duplicate":
            latencies_ms.append((event["server_at"] - clicked_at) * 1000)
    return {
        "sent": len(clicks),
        "recorded": len(recorded),
        "missing": missing,
        "doubled": doubled,
        "misplaced": misplaced,
        "kinds": dict(kinds),
        "exactly_once": not missing and not doubled and not misplaced and len(recorded) == len(clicks),
        "latency_ms_median": statistics.median(latencies_ms) if latencies_ms else None,
        "latency_ms_max": max(latencies_ms) if latencies_ms else None,
    }


def seconds_per_cycle(log: Log) -> float | None:
    """Mean time from one round's opening to the next one's; None with fewer
    than two rounds."""
    opened = [record["opened_at"] for record in log["rounds"]]
    if len(opened) < 2:
        return None
    return (opened[-1] - opened[0]) / (len(opened) - 1)


def cycle_note(log: Log) -> str:
    """The text ", 2.52 s per spin cycle" for the run's report, or nothing when the
    log holds too few rounds to tell."""
    seconds = seconds_per_cycle(log)
    return "" if seconds is None else f", {seconds:.2f} s per spin cycle"
