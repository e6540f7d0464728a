"""What both hosts share, the simulated table (simhost/) and the reference
host at the web table (webhost/):

- settings: every setting of a host, with its range and its message;
- files: files written whole (atomically) or new beside existing ones;
- storage: the run files (save_balance, save_data) and what was written last;
- report: the run report e-mail, sent over SMTP or kept in the outbox;
- wheel: the seedable wheel of simulated runs (each host's Percentages);
- live_graph: the Live Stats window (each host's Live_Graph).

The facts of the roulette table itself, which the web table also needs, are
in the `roulette` package beside this one.

Each host module imports what it needs from here by name; nothing here
imports a host module.
"""
