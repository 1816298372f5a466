"""pytest plugin for rs485-monitor's engine.

Fixtures:
  rs485_line    an rs485.Line opened from --rs485-device (with --rs485-backend,
                --rs485-baud, --rs485-framing, --rs485-timeout-ms); the
                simulated bus's "RS485 Simulator A" when no device is given,
                so a suite runs anywhere.
  rs485_device  a factory: rs485_device(handler, **serve_options) serves a
                Python-scripted device on a pseudo-terminal of its own for the
                test's duration and returns it (its .path is the port);
                rs485_device(handler, simulated=True) puts it on the simulated
                bus instead, in place of the devices behind "RS485 Simulator A",
                where rs485_line talks to it when no --rs485-device is given.

Every exchange a failing test made is attached to its report as the JSON
Lines records the command line writes (shown by -rA, kept in --junitxml);
--rs485-pcap DIR writes one capture per test, DIR/<test name>.pcapng.
"""

import os
import re

import pytest

import rs485

_SECTION = "rs485 exchanges"
_SIMULATED = "RS485 Simulator A"


def pytest_addoption(parser):
    group = parser.getgroup("rs485", "RS-485 bus (rs485-monitor)")
    group.addoption("--rs485-device", default=None,
                    help="adapter for rs485_line: description, port, serial:NUMBER or usb:PATH "
                         "(default: the simulated bus's RS485 Simulator A)")
    group.addoption("--rs485-backend", default=None, choices=["serial", "vendor", "simulated"],
                    help="driver backend (default: serial with --rs485-device, else simulated)")
    group.addoption("--rs485-baud", type=int, default=250000, help="line rate (default 250000)")
    group.addoption("--rs485-framing", default="8N2", help="framing such as 8N1 (default 8N2)")
    group.addoption("--rs485-timeout-ms", type=int, default=None, help="reply timeout in ms")
    group.addoption("--rs485-pcap", default=None, metavar="DIR", help="write one pcapng capture per test into DIR")


def _pcap_path(request):
    folder = request.config.getoption("rs485_pcap")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid).strip("_")
    return os.path.join(folder, name + ".pcapng")


class _Recorded:
    """A line whose exchanges are kept for the test's report."""

    def __init__(self, line, kept):
        self._line = line
        self._kept = kept

    def exchange(self, *args, **kwargs):
        record = self._line.exchange(*args, **kwargs)
        self._kept.append(record)
        return record

    def run(self, *args, **kwargs):
        for record in self._line.run(*args, **kwargs):
            self._kept.append(record)
            yield record

    def __getattr__(self, name):
        return getattr(self._line, name)


@pytest.fixture
def rs485_line(request):
    config = request.config
    device = config.getoption("rs485_device")
    backend = config.getoption("rs485_backend") or ("serial" if device else "simulated")
    line = rs485.open(device or _SIMULATED, backend=backend, baud=config.getoption("rs485_baud"),
                      framing=config.getoption("rs485_framing"), timeout_ms=config.getoption("rs485_timeout_ms"),
                      pcap=_pcap_path(request))
    kept = request.node.stash.setdefault(_kept_key, [])
    try:
        yield _Recorded(line, kept)
    finally:
        line.close()


@pytest.fixture
def rs485_device(request):
    served = []

    def serve(handler=None, *, simulated=False, **options):
        if simulated:
            device = rs485.serve(_SIMULATED, handler, backend="simulated", **options)
        else:
            device = rs485.serve(None, handler, **options)
        served.append(device)
        return device

    try:
        yield serve
    finally:
        for device in served:
            device.stop()


_kept_key = pytest.StashKey[list]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    kept = item.stash.get(_kept_key, None)
    if kept and report.failed:
        lines = "".join(record.json() for record in kept)
        # Shown by -rA and on failure; kept in --junitxml as the test case's property.
        report.sections.append((_SECTION, lines))
        item.user_properties.append((_SECTION, lines))
