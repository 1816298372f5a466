"""The rs485 module against the simulated bus, pseudo-terminals served by the
program itself and by rs485-bus-sim, and devices scripted in Python."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import rs485
from conftest import BUS_SIM, MONITOR, wait_for_line

SIM = "RS485 Simulator A"

# Fields of a record that are the same whoever made the exchange.
STABLE = ["request", "received", "to", "from", "transaction", "command", "extension", "data", "reply",
          "checksum_ok", "echo", "verdict", "detail", "transaction_differs", "dropped_before", "transaction_checked",
          "expect", "expect_command", "expect_data", "corrupt"]

FRAME_LIST = """\
to,command,extension,data,expect_command,expect_data,expect,corrupt,comment
1,3,0x1234,01 02,same,same,,,echoed back
2,4,,,5,,,,wrong command expected
9,3,,,,,none,,a silent address
9,3,,,,,,,nobody answers
1,3,,,,,none,bad-checksum,a broken frame is ignored
3,7,,AA,,,,,
"""


def stable(record):
    return {key: record[key] for key in STABLE}


def command_line_run(path, *options):
    out = subprocess.run([MONITOR, "--simulate", "run", str(path), "--device", SIM, "--format", "jsonl", *options],
                         capture_output=True, text=True, timeout=60)
    return [json.loads(line) for line in out.stdout.splitlines()]


def test_a_frame_list_gives_the_same_records_through_the_command_line_and_python(tmp_path):
    path = tmp_path / "list.csv"
    path.write_text(FRAME_LIST)
    expected = command_line_run(path)
    with rs485.open(SIM, backend="simulated") as line:
        records = [json.loads(r.json()) for r in line.run(path)]
    assert [stable(r) for r in records] == [stable(r) for r in expected]
    assert [r["verdict"] for r in records] == ["ok", "unexpected-reply", "ok", "no-reply", "ok", "ok"]


def test_exchanges_one_at_a_time_are_judged_as_the_list_rows_are(tmp_path):
    # The same rows as keyword arguments.
    rows = [
        (dict(to=1, command=3, extension=0x1234, data=b"\x01\x02", expect={"command": "same", "data": "same"}), "ok"),
        (dict(to=2, command=4, expect={"command": 5}), "unexpected-reply"),
        (dict(to=9, command=3, expect="none"), "ok"),
        (dict(to=9, command=3), "no-reply"),
        (dict(to=1, command=3, expect="none", corrupt="bad-checksum"), "ok"),
        (dict(to=3, command=7, data=b"\xaa"), "ok"),
    ]
    path = tmp_path / "list.csv"
    path.write_text(FRAME_LIST)
    expected = command_line_run(path)
    with rs485.open(SIM, backend="simulated") as line:
        records = [line.exchange(**arguments) for arguments, _ in rows]
    assert [r.verdict for r in records] == [verdict for _, verdict in rows]
    assert [stable(json.loads(r.json())) for r in records] == [stable(r) for r in expected]


def test_a_record_reads_as_python_values():
    with rs485.open(SIM, backend="simulated") as line:
        x = line.exchange(to=1, command=3, data=b"\x01\x02")
    assert x.verdict == "ok" and x.reply.data == b"\x01\x02"
    assert x.reply.source == 1 and x.reply["from"] == 1 and x.reply.to == 0
    assert x.request == rs485.frame(to=1, command=3, data=b"\x01\x02")
    assert x.received.endswith(x.request[:0] + rs485.frame(to=0, source=1, command=3, data=b"\x01\x02"))
    assert x.first_byte_us <= x.complete_us and x.dropped_before == 0
    assert list(x.keys()) == list(json.loads(x.json()).keys())


@pytest.mark.parametrize("call, error, text", [
    (lambda: rs485.open("nothing here", backend="simulated"), rs485.AdapterMissing,
     "nothing here: the adapter is not there: "),
    (lambda: rs485.open(SIM, backend="simulated", baud=10), rs485.UsageError,
     "baud: expected a number from 50 to 12000000, not 10"),
    (lambda: rs485.open(SIM, backend="simulated", framing="9X9"), rs485.UsageError, "framing: expected data bits"),
    (lambda: rs485.open(SIM, backend="bus"), rs485.UsageError, "backend: expected serial, vendor or simulated"),
    (lambda: rs485.frame(to=256), rs485.UsageError, "to: expected a number from 0 to 255, not 256"),
    (lambda: rs485.frame(to=1, data=bytes(246)), rs485.UsageError, "data: a frame holds at most 245 data bytes"),
])
def test_failures_are_exceptions_of_their_kind_with_the_command_lines_texts(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(text)
    assert isinstance(raised.value, rs485.Error)


@pytest.mark.parametrize("arguments, text", [
    (dict(to=300), "to: expected a destination address (0..255, decimal or 0x hex), not '300'"),
    (dict(to=1, command=256), "command: expected a command (0..255), not '256'"),
    (dict(to=1, expect="maybe"), "expect: expected 'reply' or 'none', not 'maybe'"),
    (dict(to=1, expect={"size": 3}), "expect: expected command, extension, data, data_prefix, transaction or length"),
    (dict(to=1, expect="none", corrupt="sideways"), "corrupt: "),
])
def test_a_bad_exchange_is_a_usage_error_naming_its_argument(arguments, text):
    with rs485.open(SIM, backend="simulated") as line:
        with pytest.raises(rs485.UsageError) as raised:
            line.exchange(**arguments)
        assert str(raised.value).startswith(text)
        assert line.exchange(to=1).verdict == "ok"  # the line is still usable


def test_a_bad_frame_list_row_is_told_with_its_place(tmp_path):
    path = tmp_path / "bench.csv"
    path.write_text("to,command\n1,3\n5,300\n")
    with rs485.open(SIM, backend="simulated") as line:
        with pytest.raises(rs485.FrameListError) as raised:
            line.run(path)
    assert str(raised.value) == f"{path}:3:3: expected a command (0..255), not '300'"
    assert (raised.value.file, raised.value.line, raised.value.column) == (str(path), 3, 3)


def test_one_adapter_at_a_time_and_a_closed_line_refuses():
    line = rs485.open(SIM, backend="simulated")
    with pytest.raises(rs485.UsageError, match="one adapter at a time"):
        rs485.open("RS485 Simulator B", backend="simulated")
    line.close()
    with pytest.raises(rs485.UsageError, match="the line is closed"):
        line.exchange(to=1)
    rs485.open("RS485 Simulator B", backend="simulated").close()


@pytest.mark.parametrize("data", [b"", b"\x01\x02\x03", bytes(range(245))])
def test_frames_built_decode_back(data):
    frame = rs485.frame(to=7, command=9, extension=0xBEEF, data=data, source=3, transaction=200)
    f = rs485.decode(frame)
    assert (f.to, f.source, f.transaction, f.command, f.extension, f.data) == (7, 3, 200, 9, 0xBEEF, data)
    assert f.state == "whole" and f.checksum_ok and f.bytes == frame
    broken = rs485.decode(frame[:-1] + bytes([frame[-1] ^ 1]))
    assert not broken.checksum_ok
    assert rs485.decode(frame[:5]).state == "partial"
    assert rs485.decode(b"\x00").state == "no-start"


def test_the_adapters_are_those_list_lists():
    out = subprocess.run([MONITOR, "--simulate", "list", "--format", "jsonl"], capture_output=True, text=True, timeout=30)
    listed = [json.loads(line) for line in out.stdout.splitlines()]
    assert [json.loads(a.json()) for a in rs485.adapters(backend="simulated")] == listed


def test_log_and_pcap_are_those_of_the_command_line(tmp_path):
    path = tmp_path / "list.csv"
    path.write_text(FRAME_LIST)
    command_line_run(path, "--log", str(tmp_path / "cli.jsonl"), "--pcap", str(tmp_path / "cli.pcapng"))
    with rs485.open(SIM, backend="simulated") as line:
        list(line.run(path, log=tmp_path / "py.jsonl", pcap=tmp_path / "py.pcapng"))
    read = lambda name: [stable(json.loads(l)) for l in (tmp_path / name).read_text().splitlines()]
    assert read("py.jsonl") == read("cli.jsonl")
    packets = lambda name: subprocess.run(["tshark", "-r", str(tmp_path / name), "-T", "fields", "-e", "frame.len"],
                                          capture_output=True, text=True, timeout=60).stdout.split()
    assert packets("py.pcapng") == packets("cli.pcapng") and packets("py.pcapng")


def test_listen_hears_what_the_simulated_master_says():
    with rs485.open(SIM, backend="simulated") as line:
        frames = list(line.listen(count=4))
        exchanges = list(line.listen(count=2, records="exchanges"))
    assert len(frames) == 4 and all(f.verdict in ("ok", "break", "noise", "partial", "bad-checksum") for f in frames)
    assert len(exchanges) == 2


def register_device():
    """A register that counts the writes made to it: a write changes what a later read returns."""
    state = {"count": 0}

    def handler(request):
        if request.to != 4:
            return None
        if request.command == 2:
            state["count"] += 1
            return rs485.Reply(data=b"")
        if request.command == 9:
            return rs485.Reply(fault="bad-checksum")
        return rs485.Reply(data=bytes([state["count"]]))

    return handler


# Where a Python device is served, and how its master's line opens there:
# on a pseudo-terminal of its own, and on the simulated bus in place of its
# devices.
PLACES = {
    "terminal": (lambda handler: rs485.serve(None, handler), {}),
    "simulated-bus": (lambda handler: rs485.serve(SIM, handler, backend="simulated"), {"backend": "simulated"}),
}


@pytest.mark.parametrize("place", PLACES)
def test_a_python_device_keeps_state(place):
    serve, opening = PLACES[place]
    with serve(register_device()) as device:
        with rs485.open(device.path, **opening) as line:
            before = line.exchange(to=4, command=1)
            line.exchange(to=4, command=2)
            line.exchange(to=4, command=2)
            after = line.exchange(to=4, command=1)
            faulted = line.exchange(to=4, command=9)
            silent = line.exchange(to=5, command=1)
        if place == "terminal":
            assert [r.outcome for r in device.records()] == ["answered"] * 4 + ["faulted", "no-rule"]
    assert (before.reply.data, after.reply.data) == (b"\x00", b"\x02")
    assert (faulted.verdict, silent.verdict) == ("bad-checksum", "no-reply")


def test_the_simulated_bus_has_its_own_devices_back_after_a_python_device():
    with rs485.serve(SIM, lambda request: rs485.Reply(data=b"\x2a"), backend="simulated") as device:
        with rs485.open(SIM, backend="simulated") as line:
            assert [line.exchange(to=a, data=b"\x07").reply.data for a in (1, 9)] == [b"\x2a", b"\x2a"]
        with pytest.raises(rs485.UsageError, match="keeps no records"):
            device.records()
        with pytest.raises(rs485.UsageError, match="a device is served on the simulated bus already"):
            rs485.serve(SIM, lambda request: None, backend="simulated")
        with pytest.raises(rs485.UsageError, match="stop it first"):
            rs485.adapters(backend="serial")
    with rs485.open(SIM, backend="simulated") as line:
        assert line.exchange(to=1, data=b"\x07").reply.data == b"\x07"
        assert line.exchange(to=9).verdict == "no-reply"
    with pytest.raises(rs485.AdapterMissing, match="no simulated adapter of that name"):
        rs485.serve("RS485 Simulator Z", lambda request: None, backend="simulated")


def test_the_command_lines_run_is_a_master_of_a_python_device(tmp_path):
    path = tmp_path / "update.csv"
    path.write_text("to,command,expect_data\n4,1,00\n4,2,\n4,1,01\n")
    with rs485.serve(None, register_device(), log=tmp_path / "serve.jsonl") as device:
        out = subprocess.run([MONITOR, "run", str(path), "--device", device.path, "--format", "jsonl"],
                             capture_output=True, text=True, timeout=60)
    assert [json.loads(l)["verdict"] for l in out.stdout.splitlines()] == ["ok", "ok", "ok"]
    assert len((tmp_path / "serve.jsonl").read_text().splitlines()) == 3


@pytest.mark.parametrize("place", PLACES)
def test_a_handler_that_raises_ends_the_serve_with_its_exception(place):
    def handler(request):
        raise ValueError("the device broke")

    serve, opening = PLACES[place]
    with pytest.raises(ValueError, match="the device broke"):
        with serve(handler) as device:
            with rs485.open(device.path, **opening) as line:
                assert line.exchange(to=1).verdict == "no-reply"
                assert line.exchange(to=1).verdict == "no-reply"


@pytest.mark.parametrize("answer, verdict", [
    (rs485.Reply(), "ok"),
    (rs485.Reply(command=8, data=b"\x05"), "ok"),
    (rs485.Reply(fault="wrong-transaction"), "stale-reply"),
    (rs485.Reply(fault="partial:5"), "partial"),
    (rs485.Reply(fault="noise:4"), "noise"),
    (None, "no-reply"),
    (b"\x55\x55", "noise"),
])
@pytest.mark.parametrize("place", PLACES)
def test_a_handlers_answers_are_the_device_tables(answer, verdict, place):
    serve, opening = PLACES[place]
    with serve(lambda request: answer) as device:
        with rs485.open(device.path, **opening) as line:
            assert line.exchange(to=1, command=3, data=b"\x01").verdict == verdict


def test_a_line_on_the_programs_own_serve(child, tmp_path):
    table = tmp_path / "devices.csv"
    table.write_text("to,command,reply_data,fault\n1,3,00 2A,\n2,,,bad-checksum\n")
    serve = child(MONITOR, "serve", "--pty", "--table", str(table))
    port = wait_for_line(serve.stderr, r"serving addresses .* on (\S+)").group(1)
    with rs485.open(port) as line:
        assert line.exchange(to=1, command=3).reply.data == b"\x00\x2a"
        assert line.exchange(to=2).verdict == "bad-checksum"


def test_a_line_on_rs485_bus_sim(child):
    sim = child(BUS_SIM, "--silent", "2", stream="stdout")
    port = wait_for_line(sim.stdout, r"are on (\S+)").group(1)
    with rs485.open(port) as line:
        assert line.exchange(to=1, command=3, data=b"\x07").reply.data == b"\x07"
        assert line.exchange(to=2).verdict == "no-reply"
        line.write(rs485.frame(to=3, command=1))
        assert rs485.decode(line.read(200).lstrip(b"\x00")).source == 3


def test_a_device_table_served_from_python_answers_as_serve_table(tmp_path):
    table = tmp_path / "devices.csv"
    table.write_text("to,command,reply_data\n1,3,00 2A\n")
    with rs485.serve(None, table=str(table)) as device:
        with rs485.open(device.path) as line:
            assert line.exchange(to=1, command=3).reply.data == b"\x00\x2a"
            assert line.exchange(to=1, command=4).verdict == "no-reply"


# A script waiting on a line whose device never answers; its handler says
# "waiting" once the request has come, so the script is in the wait by then.
# It prints when KeyboardInterrupt came (the monotonic clock, shared by every
# process here), whether the script's descriptors on the terminal are back to
# those before the line was opened, and whether the line says it is closed.
INTERRUPTED = textwrap.dedent("""
    import os, sys, time, rs485

    def on_terminal(path):
        fds = "/proc/self/fd"
        return sum(1 for fd in os.listdir(fds) if os.path.realpath(os.path.join(fds, fd)) == path)

    def heard(request):
        print("waiting", flush=True)
        return None

    with rs485.serve(None, heard) as device:
        before = on_terminal(device.path)
        line = rs485.open(device.path, timeout_ms=60000)
        try:
            {wait}
        except KeyboardInterrupt:
            raised = time.monotonic()
            print("interrupted", raised, on_terminal(device.path) == before, line.closed, flush=True)
""")


@pytest.mark.parametrize("wait, line_closed", [
    ("line.exchange(to=1)", True),
    ("line.write(rs485.frame(to=1)); line.read(60000)", True),
    # The run's own adapter closed, the line kept; the records still held,
    # so the adapter is closed by the interrupt and not by their collection.
    ("records = line.run([{'to': 1}] * 3); list(records)", False),
    ("line.write(rs485.frame(to=1)); heard = line.listen(); list(heard)", False),  # the capture's, likewise
], ids=["exchange", "read", "run", "listen"])
def test_ctrl_c_during_a_wait_raises_keyboard_interrupt_with_the_adapter_closed(wait, line_closed, record_property):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    script = subprocess.Popen([sys.executable, "-c", INTERRUPTED.format(wait=wait)], stdout=subprocess.PIPE,
                              text=True, env=env)
    wait_for_line(script.stdout, "waiting")
    sent = time.monotonic()
    script.send_signal(signal.SIGINT)
    out, _ = script.communicate(timeout=30)
    word, raised, adapter_closed, closed = out.split()
    assert (word, adapter_closed, closed) == ("interrupted", "True", str(line_closed))
    assert script.returncode == 0
    # Measured, not judged: the signal to KeyboardInterrupt (shown by -rA and in --junitxml).
    latency_ms = (float(raised) - sent) * 1e3
    record_property("interrupt_latency_ms", round(latency_ms, 2))
    print(f"Ctrl+C during {wait}: KeyboardInterrupt after {latency_ms:.2f} ms")


FAILING = textwrap.dedent("""
    def test_fails(rs485_line):
        rs485_line.exchange(to=1, command=3)
        rs485_line.exchange(to=9)
        assert False, "on purpose"

    def test_passes(rs485_line):
        assert rs485_line.exchange(to=2).verdict == "ok"
""")


def test_the_plugin_attaches_a_failing_tests_exchanges_and_writes_a_capture_per_test(tmp_path):
    (tmp_path / "test_bus.py").write_text(FAILING)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-m", "pytest", "-p", "rs485.pytest_plugin", "-p", "no:cacheprovider", "-rA",
                          "--junitxml", str(tmp_path / "report.xml"), "--rs485-pcap", str(tmp_path / "pcap"),
                          str(tmp_path / "test_bus.py")], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 1
    import xml.etree.ElementTree as ElementTree
    properties = [p.get("value") for p in ElementTree.parse(tmp_path / "report.xml").iter("property")]
    assert [[json.loads(l)["verdict"] for l in p.splitlines()] for p in properties] == [["ok", "no-reply"]]
    assert "rs485 exchanges" in out.stdout
    assert sorted(os.listdir(tmp_path / "pcap")) == ["test_bus.py_test_fails.pcapng", "test_bus.py_test_passes.pcapng"]


ON_THE_BUS = textwrap.dedent("""
    import rs485

    def test_a_device_on_the_simulated_bus(rs485_line, rs485_device):
        rs485_device(lambda request: rs485.Reply(data=bytes([request.to])), simulated=True)
        assert [rs485_line.exchange(to=a).reply.data for a in (1, 7)] == [b"\\x01", b"\\x07"]

    def test_the_bus_has_its_devices_back(rs485_line):
        assert rs485_line.exchange(to=7).verdict == "no-reply"
        assert rs485_line.exchange(to=1, data=b"\\x05").reply.data == b"\\x05"
""")


def test_the_plugins_device_may_be_on_the_simulated_bus_for_the_test(tmp_path):
    (tmp_path / "test_bus.py").write_text(ON_THE_BUS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "rs485.pytest_plugin", "-p", "no:cacheprovider",
                          str(tmp_path / "test_bus.py")], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stdout


def test_the_examples_pass_on_the_simulated_bus():
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "data", "examples", "python")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "rs485.pytest_plugin", "-p", "no:cacheprovider",
                          examples], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stdout
