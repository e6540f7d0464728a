import os
import sys

HOST_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "host")
if HOST_DIR not in sys.path:
    sys.path.insert(0, HOST_DIR)
