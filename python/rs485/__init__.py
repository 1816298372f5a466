"""The rs485-monitor engine from Python.

Exchanges judged as ``rs485-monitor send`` and ``run`` judge them, frame lists,
listening, devices served by a Python handler, and the pcapng captures and JSON
Lines logs the command line writes::

    import rs485
    with rs485.open("RS485 Simulator A", backend="simulated") as line:
        x = line.exchange(to=1, command=3, data=b"\\x01\\x02")
        assert x.verdict == "ok" and x.reply.data == b"\\x01\\x02"

Everything here is the engine's own (the compiled module ``rs485._rs485``);
``rs485.pytest_plugin`` gives pytest the fixtures ``rs485_line`` and
``rs485_device``.
"""

from rs485._rs485 import (  # noqa: F401  (the module's names, re-exported)
    Adapter,
    AdapterGone,
    AdapterMissing,
    DeviceError,
    Error,
    Frame,
    FrameListError,
    Heard,
    HeardExchange,
    HeardFrame,
    Line,
    LineRefused,
    Record,
    Reply,
    RunRecords,
    Served,
    ServedRequest,
    UsageError,
    adapters,
    decode,
    frame,
    open,
    serve,
)

__all__ = [
    "Adapter", "AdapterGone", "AdapterMissing", "DeviceError", "Error", "Frame", "FrameListError", "Heard",
    "HeardExchange", "HeardFrame", "Line", "LineRefused", "Record", "Reply", "RunRecords", "Served",
    "ServedRequest", "UsageError", "adapters", "decode", "frame", "open", "serve",
]
