"""Stand-in for the host's live statistics window (no window yet)."""


class LiveGraph:
    def __init__(self, title, strategy_name, icon_path, initial_balance):
        self.title = title
        self.strategy_name = strategy_name
        self.icon_path = icon_path
        self.initial_balance = initial_balance

    def update_graph(self, strategy_name, spins, balances, bet_amount):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass
