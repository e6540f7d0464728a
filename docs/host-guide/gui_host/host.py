"""A GUI host: a Tk window on the main thread, the live run on a worker.

The main thread makes every widget and runs Tk's main loop; nothing else
touches them. Start runs `Vesmira.Vesmira_Strategy` on a worker thread, so
the window stays responsive while the run waits for the table. The run's
Live Stats window (Live_Graph.py) hands what it draws to the main thread
through a queue, which `App.take_messages` empties every 50 ms. Stop asks
the run to end at its next window update; Ctrl-C in the terminal stops it
too, and closes the window.
"""

import queue
import signal
import sys
import threading
import tkinter as tk
from types import FrameType

import Vesmira

import Live_Graph

CASINO, TABLE, CURRENCY = "Casino", "T1", "EUR"
POLL_MS = 50


class App:
    def __init__(self, root: tk.Tk, goal: float = 5, max_loss: float = 20) -> None:
        self.root = root
        self.goal = goal
        self.max_loss = max_loss
        self.worker: threading.Thread | None = None
        self.outcome = ""
        self.drawn: list[Live_Graph.Point] = []
        root.title("GUI host")
        self.canvas = tk.Canvas(root, width=480, height=240, background="white")
        self.canvas.pack(fill="both", expand=True)
        self.status = tk.Label(root, text="Ready")
        self.status.pack(side="left")
        self.start_button = tk.Button(root, text="Start", command=self.start)
        self.start_button.pack(side="right")
        self.stop_button = tk.Button(root, text="Stop", state="disabled", command=Live_Graph.stop_requested.set)
        self.stop_button.pack(side="right")
        root.protocol("WM_DELETE_WINDOW", self.close)
        root.after(POLL_MS, self.take_messages)

    # ---- on the GUI thread ----

    def start(self) -> None:
        Live_Graph.stop_requested.clear()
        self.start_button.configure(state="disabled")
        self.stop_button.configure(state="normal")
        self.status.configure(text="Playing")
        self.worker = threading.Thread(target=self.play, name="live run", daemon=True)
        self.worker.start()

    def take_messages(self) -> None:
        # Asked before the queue is emptied: once the run has ended, all of
        # its messages are in the queue and get drawn below.
        ended = self.worker is not None and not self.worker.is_alive()
        while True:
            try:
                message = Live_Graph.messages.get_nowait()
            except queue.Empty:
                break
            if isinstance(message, Live_Graph.Opened):
                self.drawn.clear()
                self.root.title(f"{message.title}: {message.initial_balance:.2f}")
            elif isinstance(message, Live_Graph.Point):
                self.draw(message)
            else:
                self.status.configure(text="Stored")
        if ended:
            self.worker = None
            self.status.configure(text=self.outcome)
            self.start_button.configure(state="normal")
            self.stop_button.configure(state="disabled")
        self.root.after(POLL_MS, self.take_messages)

    def draw(self, point: Live_Graph.Point) -> None:
        self.drawn.append(point)
        self.canvas.delete("graph")
        width, height = self.canvas.winfo_width(), self.canvas.winfo_height()
        low, high = min(point.balances), max(point.balances)
        x_range, y_range = max(point.xs[-1], 1), max(high - low, 1)

        def on_canvas(x: float, balance: float) -> tuple[float, float]:
            return (10 + (width - 20) * x / x_range, height - 10 - (height - 20) * (balance - low) / y_range)

        line = [
            coordinate
            for x, balance in zip(point.xs, point.balances, strict=True)
            for coordinate in on_canvas(x, balance)
        ]
        if len(line) >= 4:
            self.canvas.create_line(*line, fill="navy", width=2, tags="graph")
        self.canvas.create_text(
            10, 10, anchor="nw", tags="graph", text=f"balance {point.balances[-1]:.2f}, next stake {point.stake:.2f}"
        )

    def close(self) -> None:
        # A run still going is stopped first; the window goes once it ended.
        if self.worker is not None:
            Live_Graph.stop_requested.set()
            self.root.after(POLL_MS, self.close)
            return
        self.root.destroy()

    # ---- on the worker thread: no widget is touched here ----

    def play(self) -> None:
        try:
            Vesmira.Vesmira_Strategy(
                CASINO, TABLE, CURRENCY, 1, 100, self.goal, self.max_loss, 0, "player@example.com", "1.0", True
            )
            self.outcome = "Finished"
        except Live_Graph.RunStopped:
            self.outcome = "Stopped: nothing stored"
        except Exception as error:  # noqa: BLE001 - any failure is shown in the window
            self.outcome = f"Failed: {error}"


def main(argv: list[str]) -> None:
    """`python host.py`, or `python host.py --start` to start a run at once."""
    root = tk.Tk()
    app = App(root)
    interrupted = False

    def on_ctrl_c(signal_number: int, frame: FrameType | None) -> None:
        # Runs on the main thread between two Tk events: stop the run as
        # closing the window does, then end as Ctrl-C ends a Python program.
        nonlocal interrupted
        interrupted = True
        app.close()

    signal.signal(signal.SIGINT, on_ctrl_c)
    if "--start" in argv:
        root.after(0, app.start)
    root.mainloop()
    if interrupted:
        print(f"Last run: {app.outcome or 'none'}", file=sys.stderr)
        raise KeyboardInterrupt


if __name__ == "__main__":
    main(sys.argv[1:])
