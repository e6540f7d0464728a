"""The simulated host application (table, wheel, live window) and its
analysis command (`python -m host.analyse`).

The strategy module imports the host modules `Rotamat`, `Percentages` and
`Live_Graph` by their top-level names, so this folder goes on sys.path: the
package and the strategy then share one copy of each host module.
"""
import os
import sys

HOST_DIR = os.path.dirname(os.path.abspath(__file__))
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)
