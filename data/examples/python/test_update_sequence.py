"""An update sequence with retries, against the register device: write a value,
retrying while the device does not answer, then read it back.

    python3 -m pytest test_update_sequence.py                       # on a pseudo-terminal
    python3 -m pytest test_update_sequence.py --rs485-pcap captures # one capture per test
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from register_device import READ, WRITE, ADDRESS, Register  # noqa: E402



def write_with_retries(line, value, attempts=3):
    for _ in range(attempts):
        x = line.exchange(to=ADDRESS, command=WRITE, data=bytes([value]))
        if x.verdict == "ok":
            return x
    raise AssertionError(f"the write of {value} was not answered in {attempts} attempts")


@pytest.mark.parametrize("lost_writes", [0, 1, 2])
def test_a_write_is_read_back_after_retries(rs485_device, lost_writes):
    import rs485
    device = rs485_device(Register(fail_writes=lost_writes))
    with rs485.open(device.path) as line:
        write_with_retries(line, 42)
        assert line.exchange(to=ADDRESS, command=READ).reply.data == bytes([42])
    outcomes = [r.outcome for r in device.records()]
    assert outcomes.count("faulted") == lost_writes


def test_the_simulated_bus_echoes(rs485_line):
    x = rs485_line.exchange(to=1, command=3, data=b"\x01\x02")
    assert x.verdict == "ok" and x.reply.data == b"\x01\x02"
