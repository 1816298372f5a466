"""A test that drives a real adapter: the devices at the addresses given answer
a status request (command 4). Without --rs485-device it is skipped.

    python3 -m pytest test_real_adapter.py --rs485-device /dev/ttyUSB0 --rs485-addresses 1,2,5
"""

import pytest


@pytest.fixture
def addresses(request):
    if not request.config.getoption("rs485_device"):
        pytest.skip("give the adapter with --rs485-device")
    return [int(a) for a in request.config.getoption("rs485_addresses", "1").split(",")]


def test_every_device_answers_its_status(rs485_line, addresses):
    for address in addresses:
        x = rs485_line.exchange(to=address, command=4)
        assert x.verdict == "ok", f"device {address}: {x.verdict} {x.detail}"
