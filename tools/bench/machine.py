"""What a benchmark ran on, for the heading of its table."""
import os
import platform
import time


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def description():
    """Today's date (UTC), the interpreter and the machine."""
    return (f"{time.strftime('%Y-%m-%d', time.gmtime())}, Python {platform.python_version()}, "
            f"{platform.machine()}, {os.cpu_count()} cores, {cpu_name()}")
