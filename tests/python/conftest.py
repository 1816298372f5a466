"""What the Python tests share: the programs of the build tree, and a
pseudo-terminal served by them."""

import os
import re
import subprocess
import time

import pytest

MONITOR = os.environ.get("RS485_MONITOR", "build/dev/app/rs485-monitor")
BUS_SIM = os.environ.get("RS485_BUS_SIM", "build/dev/tools/rs485-bus-sim")


def wait_for_line(stream, pattern):
    """The first match of pattern in the lines a child prints (no sleeping)."""
    for line in iter(stream.readline, ""):
        found = re.search(pattern, line)
        if found:
            return found
    raise AssertionError("the child ended before printing " + pattern)


@pytest.fixture
def child():
    """Starts programs and ends them (SIGTERM) after the test."""
    started = []

    def start(*args, stream="stderr"):
        process = subprocess.Popen(args, stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
                                   stderr=subprocess.PIPE if stream == "stderr" else subprocess.DEVNULL, text=True)
        started.append(process)
        return process

    yield start
    for process in started:
        process.terminate()
        process.wait(timeout=10)
