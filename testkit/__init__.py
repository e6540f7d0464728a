"""What the tests share, importable by its package name from the tests and
from the scripts (the memcheck run): `helpers` (paths, the interpreters and
commands the tests start, leak counts), `live_fakes` (the recording fakes of
a host for live play), `simulation_fakes` (scripted wheels and the plain
simulator's run) and `odd_values` (arguments that stress the C++ boundary).
Nothing here imports pytest's internals."""
