"""The Python side of python_bench, as a user's script would be.

    python_bench.py exchanges PORT COUNT
        COUNT exchanges with device 1 on the port, one line.exchange() each;
        exits 1 if one was not ok.
    python_bench.py serve DELAY_US
        serves a device scripted in Python on a pseudo-terminal of its own
        (every address; the request's own fields back after DELAY_US), prints
        its port, serves until stdin ends, then prints each answer's
        turnaround beyond DELAY_US in microseconds, one line.
"""

import sys

import rs485

# The request of each exchange: the command line's frame list has the same.
TO, COMMAND, DATA = 1, 3, b"\x01\x02"


def exchanges(port, count):
    with rs485.open(port) as line:
        for _ in range(count):
            if line.exchange(to=TO, command=COMMAND, data=DATA).verdict != "ok":
                sys.exit(1)


def serve(delay_us):
    answer = rs485.Reply(delay_us=delay_us)
    with rs485.serve(None, lambda request: answer) as device:
        print(device.path, flush=True)
        sys.stdin.read()
    over = [r.turnaround_us - delay_us for r in device.records() if r.turnaround_us is not None]
    print(" ".join(map(str, over)), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "exchanges":
        exchanges(sys.argv[2], int(sys.argv[3]))
    else:
        serve(int(sys.argv[2]))
