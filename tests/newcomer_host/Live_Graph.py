class LiveGraph:
    """No window in this host: the run is called with liveStats false."""

    def __init__(self, title, strategy_name, icon_path, initial_balance):
        pass

    def update_graph(self, strategy_name, spins, balances, stake):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass
