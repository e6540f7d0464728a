"""The timeline of a check: every host function the checker called, with
when it started, when it returned and what it answered, in seconds from
the start of the check; and the numbers the table's history showed, each
with the interval in which it came in. The timing verdicts are judged from
it, and `--timeline FILE` keeps it as JSON, or draws it as an SVG or PNG
picture."""

import json
import os
import time
from dataclasses import dataclass, field
from collections.abc import Callable
from typing import Any, TypeVar
from reprlib import Repr
from xml.sax.saxutils import escape

T = TypeVar("T")

# What a picture draws: one lane a function, in this order; result_check
# has a lane for each position.
LANES = (
    ("can_I_bet", "can_I_bet"),
    ("bet_time_closed", "bet_time_closed"),
    ("result_check 1", "result_check(…, 1)"),
    ("result_check 2", "result_check(…, 2)"),
)
PICTURE_SUFFIXES = (".svg", ".png")
WIDTH, LANE_HEIGHT, LEFT, TOP = 1200, 34, 170, 46
COLOURS = {"true": "#2e8b57", "false": "#d2691e", "raised": "#b22222", "value": "#4682b4", "number": "#555555"}


@dataclass
class Call:
    """One host call: `start` and `end` are seconds from the timeline's
    origin, taken just before the call was handed to the host and just
    after its answer came back (the host looked at its table somewhere in
    between)."""

    name: str
    args: tuple[Any, ...]
    start: float
    end: float
    answer: Any = None
    raised: str | None = None
    text: str | None = None  # what was run, for a call that is no single host function

    def lane(self) -> str:
        if self.name == "result_check" and self.args:
            return f"result_check {self.args[-1]}"
        return self.name

    def as_dict(self) -> dict[str, Any]:
        shown = ", ".join(_short.repr(arg) for arg in self.args)
        entry: dict[str, Any] = {
            "call": self.text or f"{self.name}({shown})",
            "function": self.name,
            "args": [_plain(arg) for arg in self.args],
            "start": round(self.start, 4),
            "end": round(self.end, 4),
        }
        if self.raised is not None:
            entry["raised"] = self.raised
        else:
            entry["answer"] = _plain(self.answer)
        return entry


@dataclass
class Number:
    """A number that position 1 showed for the first time: it came in after
    `after` (the start of the last read that still showed the one before)
    and by `by` (the end of the read that showed it)."""

    number: int
    after: float
    by: float


@dataclass
class Timeline:
    origin: float = field(default_factory=time.monotonic)
    calls: list[Call] = field(default_factory=list)

    def now(self) -> float:
        return time.monotonic() - self.origin

    def record(
        self,
        name: str,
        args: tuple[Any, ...],
        start: float,
        answer: Any = None,
        raised: str | None = None,
        text: str | None = None,
    ) -> Call:
        call = Call(name, args, start, self.now(), answer, raised, text)
        self.calls.append(call)
        return call

    def around(
        self,
        name: str,
        args: tuple[Any, ...],
        call: Callable[[], T],
        text: str | None = None,
        answer_of: Callable[[T], Any] | None = None,
    ) -> T:
        """`call()`, put on the timeline with its start, end and answer (or
        what it raised, which passes on); `answer_of` picks the host's answer
        out of what `call()` returns."""
        start = self.now()
        try:
            value = call()
        except Exception as error:
            self.record(name, args, start, raised=str(error), text=text)
            raise
        self.record(name, args, start, value if answer_of is None else answer_of(value), text=text)
        return value

    def numbers(self) -> list[Number]:
        """The numbers seen at position 1, in order, each when it first
        showed (a value read again unchanged is the same number)."""
        seen: list[Number] = []
        last: Call | None = None
        for call in self.calls:
            # Only plain numbers: the host's own objects are not compared.
            if call.lane() != "result_check 1" or type(call.answer) not in (int, float):
                continue
            if last is not None and call.answer != last.answer:
                seen.append(Number(int(call.answer), last.start, call.end))
            last = call
        return seen

    def as_dict(self) -> dict[str, Any]:
        return {
            "seconds": "from the start of the check",
            "calls": [call.as_dict() for call in self.calls],
            "numbers": [{"number": n.number, "after": round(n.after, 4), "by": round(n.by, 4)} for n in self.numbers()],
        }

    def write(self, path: str) -> None:
        """JSON, or a picture when the name ends in .svg or .png; written
        whole (a temporary file, then one rename)."""
        suffix = os.path.splitext(path)[1].lower()
        if suffix == ".svg":
            data = svg(self).encode("utf-8")
        elif suffix == ".png":
            data = png(self)
        else:
            data = (json.dumps(self.as_dict(), indent=1) + "\n").encode("utf-8")
        temporary = f"{path}.{os.getpid()}.tmp"
        try:
            with open(temporary, "wb") as file:
                file.write(data)
            os.replace(temporary, path)
        finally:
            if os.path.exists(temporary):
                os.remove(temporary)


# Answers and arguments in the JSON: shortened, so that a long list (the
# wheel's draws, a long run's points) stays a line.
_short = Repr()
_short.maxlist = _short.maxtuple = _short.maxdict = 12
_short.maxstring = _short.maxother = 80


def _plain(value: Any) -> Any:
    """The answer as JSON keeps it: plain values as they are (a long text
    shortened), others as their shortened repr."""
    if value is None or type(value) in (bool, int, float):
        return value
    try:
        return value if type(value) is str and len(value) <= 80 else _short.repr(value)
    except Exception:  # noqa: BLE001 - the host's own __repr__
        return f"<{type(value).__name__}>"


# ---- the picture ----


@dataclass
class _Shape:
    kind: str  # "bar", "line" or "text"
    x: float
    y: float
    x2: float = 0.0
    y2: float = 0.0
    colour: str = "#000000"
    text: str = ""


def _shapes(timeline: Timeline) -> tuple[list[_Shape], int]:
    """The picture as bars (calls), lines (numbers) and texts, with its
    height: the calls of the four timed lanes, from the rounds' first."""
    lanes = {name: index for index, (name, _) in enumerate(LANES)}
    # From the rounds' first call: the clauses before them read the table once.
    opened = next((call.start for call in timeline.calls if call.name == "can_I_bet"), 0.0)
    calls = [call for call in timeline.calls if call.lane() in lanes and call.start >= opened]
    shapes: list[_Shape] = []
    height = TOP + LANE_HEIGHT * len(LANES) + 40
    if not calls:
        shapes.append(_Shape("text", LEFT, TOP + 20, text="no timed calls were made"))
        return shapes, height
    first = min(call.start for call in calls)
    last = max(call.end for call in calls)
    span = max(last - first, 1e-3)
    scale = (WIDTH - LEFT - 20) / span

    def x(seconds: float) -> float:
        return LEFT + (seconds - first) * scale

    shapes.append(_Shape("text", 10, 20, text=f"the checker's calls over {span:.2f} s; bars: call to answer"))
    for index, (_, label) in enumerate(LANES):
        y = TOP + index * LANE_HEIGHT
        shapes.append(_Shape("text", 10, y + LANE_HEIGHT / 2 + 4, text=label))
        shapes.append(_Shape("line", LEFT, y + LANE_HEIGHT, WIDTH - 20, y + LANE_HEIGHT, "#dddddd"))
    for call in calls:
        y = TOP + lanes[call.lane()] * LANE_HEIGHT + 6
        if call.raised is not None:
            colour, label = COLOURS["raised"], "raised"
        elif call.name == "result_check":
            colour, label = COLOURS["value"], str(_plain(call.answer))
        else:
            truth = _truth(call.answer)
            colour, label = COLOURS["true" if truth else "false"], "" if truth else "false"
        right = max(x(call.end), x(call.start) + 1.5)
        shapes.append(_Shape("bar", x(call.start), y, right, y + LANE_HEIGHT - 12, colour))
        if label and right - x(call.start) > 7 * len(label):
            shapes.append(_Shape("text", x(call.start) + 2, y + LANE_HEIGHT - 16, colour="#ffffff", text=label))
    bottom = TOP + LANE_HEIGHT * len(LANES)
    for number in timeline.numbers():
        if number.by < first:
            continue
        shapes.append(_Shape("line", x(number.by), TOP - 6, x(number.by), bottom, COLOURS["number"]))
        shapes.append(_Shape("text", x(number.by) + 2, TOP - 8, text=str(number.number)))
    ticks = max(1, int(span))
    for second in range(ticks + 1):
        at = first + second * span / ticks
        shapes.append(_Shape("text", x(at) - 8, bottom + 18, text=f"{at:.1f}"))
    shapes.append(_Shape("text", LEFT, bottom + 34, text="seconds from the start; a line: a new number first seen"))
    return shapes, height


def _truth(value: Any) -> bool:
    try:
        return bool(value)
    except Exception:  # noqa: BLE001 - the host's own __bool__
        return False


def svg(timeline: Timeline) -> str:
    shapes, height = _shapes(timeline)
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
        f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="12">',
        f'<rect width="{WIDTH}" height="{height}" fill="#ffffff"/>',
    ]
    for shape in shapes:
        if shape.kind == "bar":
            parts.append(
                f'<rect x="{shape.x:.1f}" y="{shape.y:.1f}" width="{shape.x2 - shape.x:.1f}" '
                f'height="{shape.y2 - shape.y:.1f}" fill="{shape.colour}"/>'
            )
        elif shape.kind == "line":
            parts.append(
                f'<line x1="{shape.x:.1f}" y1="{shape.y:.1f}" x2="{shape.x2:.1f}" y2="{shape.y2:.1f}" '
                f'stroke="{shape.colour}" stroke-dasharray="{"4 3" if shape.colour == COLOURS["number"] else ""}"/>'
            )
        else:
            parts.append(f'<text x="{shape.x:.1f}" y="{shape.y:.1f}" fill="{shape.colour}">{escape(shape.text)}</text>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def timeline_problem(path: str) -> str | None:
    """Why the timeline cannot be written to `path`, tried before any work."""
    folder = os.path.dirname(path)
    if os.path.isdir(path):
        return "is a folder"
    if not os.path.isdir(folder):
        return f"its folder {folder!r} does not exist"
    if not os.access(folder, os.W_OK):
        return f"its folder {folder!r} cannot be written to"
    if path.lower().endswith(".png"):
        try:
            import PIL.Image  # noqa: F401 - only whether it imports
        except ImportError:
            return "a .png picture needs Pillow, which cannot be imported here (name the file .svg or .json)"
    return None


class PictureUnavailable(Exception):
    """A PNG was asked for where Pillow cannot be imported."""


def png(timeline: Timeline) -> bytes:
    try:
        from PIL import Image, ImageDraw
    except ImportError as error:
        raise PictureUnavailable(
            f"a .png timeline needs Pillow, which cannot be imported here ({error}); name the file .svg or .json"
        ) from None
    import io

    shapes, height = _shapes(timeline)
    image = Image.new("RGB", (WIDTH, height), "#ffffff")
    draw = ImageDraw.Draw(image)
    for shape in shapes:
        if shape.kind == "bar":
            draw.rectangle((shape.x, shape.y, shape.x2, shape.y2), fill=shape.colour)
        elif shape.kind == "line":
            draw.line((shape.x, shape.y, shape.x2, shape.y2), fill=shape.colour)
        else:
            draw.text((shape.x, shape.y - 11), shape.text, fill=shape.colour)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return buffer.getvalue()
