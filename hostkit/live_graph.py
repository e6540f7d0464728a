"""The hosts' live statistics window: a tkinter window that draws the balance
of a live run against the spins, from the lists the run hands it. Each
host's Live_Graph module offers it as its LiveGraph."""

import os
import tkinter as tk

from hostkit import settings, storage

WIDTH, HEIGHT = 640, 360
MARGIN_LEFT, MARGIN_RIGHT, MARGIN_TOP, MARGIN_BOTTOM = 64, 16, 16, 32
BACKGROUND = "#101820"
AXES = "#8a97a6"
START_LINE = "#c9a227"
BALANCE_LINE = "#36c275"
MAX_MARKERS = 120  # points drawn as dots up to this many
# Tk's loop sleeps until a window event comes, and Python handles a signal
# (Ctrl-C) only once the loop wakes. A timer of Tcl's own (no Python code
# runs in it, so no callback can swallow the KeyboardInterrupt) wakes the
# loop this often while the window waits.
SIGNAL_CHECK_MS = 100


def snapshot_path(setting):
    """The screenshot's path: the setting itself, or in a folder (a setting
    ending in a path separator, or an existing folder) a file named after
    the data file of the run just stored."""
    if not (setting.endswith(("/", os.sep)) or os.path.isdir(setting)):
        return setting
    return os.path.join(setting, (storage.last_run_stem or storage.new_stem("live-stats")) + ".png")


class LiveGraph:
    def __init__(self, title, strategy_name, icon_path, initial_balance):
        self.strategy_name = strategy_name
        self.initial_balance = initial_balance
        self.closed = False
        self.snapshot_path = None  # where the screenshot went, when one was taken
        self.root = tk.Tk()
        self.root.title(title)
        self.root.geometry("+0+0")
        self.root.protocol("WM_DELETE_WINDOW", self._close)
        self._set_icon(icon_path)

        self.heading = tk.Label(self.root, text=strategy_name, font=("Helvetica", 16, "bold"))
        self.heading.pack(pady=(8, 0))
        self.start_label = tk.Label(self.root, text=f"Starting balance: {initial_balance}")
        self.start_label.pack()
        self.status = tk.Label(self.root, text="")
        self.status.pack()
        self.canvas = tk.Canvas(self.root, width=WIDTH, height=HEIGHT, background=BACKGROUND, highlightthickness=0)
        self.canvas.pack(padx=8, pady=8)

    def _set_icon(self, icon_path):
        # A missing or unreadable icon leaves the toolkit's default icon.
        if not icon_path or not os.path.isfile(icon_path):
            return
        try:
            from PIL import Image, ImageTk

            self._icon = ImageTk.PhotoImage(Image.open(icon_path), master=self.root)
            self.root.iconphoto(True, self._icon)
        except (OSError, tk.TclError):
            pass

    def update_graph(self, strategy_name, spins, balances, bet_amount):
        """Redraws the graph from the run's own lists (read, never kept)."""
        if self.closed:
            return
        count = min(len(spins), len(balances))
        balance = balances[count - 1] if count else self.initial_balance
        spin = spins[count - 1] if count else 0
        self.status.config(text=f"Balance: {balance}    Stake: {bet_amount}    Spin: {spin}")
        # A long run is thinned to about two points per pixel column (the
        # last point always kept), so each redraw stays cheap.
        stride = max(1, count // (2 * (WIDTH - MARGIN_LEFT - MARGIN_RIGHT)))
        shown = list(range(0, count, stride))
        if count and shown[-1] != count - 1:
            shown.append(count - 1)
        low = min(min(balances[:count], default=balance), self.initial_balance)
        high = max(max(balances[:count], default=balance), self.initial_balance)
        self._draw([(spins[i], balances[i]) for i in shown], low, high)

    def _draw(self, points, low, high):
        canvas = self.canvas
        canvas.delete("all")
        if high == low:
            low, high = low - 1, high + 1
        pad = (high - low) * 0.1
        low, high = low - pad, high + pad
        last_x = max([x for x, _ in points] + [1])
        left, right = MARGIN_LEFT, WIDTH - MARGIN_RIGHT
        top, bottom = MARGIN_TOP, HEIGHT - MARGIN_BOTTOM

        def px(x):
            return left + (right - left) * x / last_x

        def py(balance):
            return bottom - (bottom - top) * (balance - low) / (high - low)

        canvas.create_line(left, top, left, bottom, right, bottom, fill=AXES)
        for value in (low + pad, high - pad):
            canvas.create_text(left - 6, py(value), text=f"{value:.2f}", anchor="e", fill=AXES)
        canvas.create_text(right, bottom + 16, text=f"spin {last_x}", anchor="e", fill=AXES)
        start_y = py(self.initial_balance)
        canvas.create_line(left, start_y, right, start_y, fill=START_LINE, dash=(4, 3))
        coordinates = [(px(x), py(balance)) for x, balance in points]
        if len(coordinates) >= 2:
            canvas.create_line(*[c for point in coordinates for c in point], fill=BALANCE_LINE, width=3)
        if len(coordinates) <= MAX_MARKERS:
            for x, y in coordinates:
                canvas.create_oval(x - 3, y - 3, x + 3, y + 3, fill=BALANCE_LINE, outline="")

    def keep_alive(self):
        """Processes the window's pending events (drawing included)."""
        if not self.closed:
            self.root.update()

    def run(self):
        """Hands the thread to the window until it is closed; with the
        close-after setting, the window closes itself after that delay."""
        if self.closed:
            return
        close_after = settings.get("graph_close_after")
        if close_after is not None:
            self.root.after(int(close_after * 1000), self._close)
        self.root.tk.eval(
            f"proc ::wake_for_signals {{}} {{ after {SIGNAL_CHECK_MS} ::wake_for_signals }}; ::wake_for_signals"
        )
        self.root.mainloop()
        self._close()

    def _close(self):
        if self.closed:
            return
        setting = settings.get("graph_snapshot")
        if setting:
            self.snapshot_path = storage.last_snapshot = self._snapshot(snapshot_path(setting))
        self.closed = True
        self.root.quit()
        self.root.destroy()

    def _screen_area(self):
        """The part of the screen the screenshot shows: the window's own
        (left, top, right, bottom); None for the whole screen."""
        x, y = self.root.winfo_rootx(), self.root.winfo_rooty()
        return x, y, x + self.root.winfo_width(), y + self.root.winfo_height()

    def _snapshot(self, path):
        """Saves what the screen shows of `_screen_area` as a PNG."""
        from PIL import ImageGrab

        self.root.update()
        image = ImageGrab.grab(bbox=self._screen_area(), xdisplay=os.environ.get("DISPLAY"))
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        image.save(path)
        return path
