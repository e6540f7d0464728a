"""What both hosts share, the simulated table (simhost/) and the reference
host at the web table (webhost/):

- roulette: the wheel's colours, money in whole cents, a stake made of chips;
- settings: every setting of a host, with its range and its message;
- files: files written whole (atomically) or new beside existing ones;
- storage: the run files (save_balance, save_data) and what was written last;
- report: the run report e-mail, sent over SMTP or kept in the outbox.

Each host module imports what it needs from here by name; nothing here
imports a host module.
"""
