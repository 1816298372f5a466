"""A register device with state, scripted in Python: device 4 keeps a counter
that every write (command 2) moves on, and a read (command 1) returns it.
A write changes what a later read returns, which no device table can do.

    python3 register_device.py        # serves on a pseudo-terminal until Ctrl+C
"""

import threading

import rs485

ADDRESS = 4
READ, WRITE = 1, 2


class Register:
    def __init__(self, fail_writes=0):
        self.value = 0
        self.fail_writes = fail_writes   # the first writes are lost (the device is busy)

    def __call__(self, request):
        if request.to != ADDRESS:
            return None
        if request.command == WRITE:
            if self.fail_writes > 0:
                self.fail_writes -= 1
                return rs485.Reply(fault="no-reply")
            self.value = request.data[0] if request.data else self.value + 1
            return rs485.Reply(data=bytes([self.value]))
        if request.command == READ:
            return rs485.Reply(data=bytes([self.value]))
        return rs485.Reply(fault="bad-checksum")


if __name__ == "__main__":
    with rs485.serve(None, Register()) as device:
        print(f"device {ADDRESS} on {device.path}; Ctrl+C stops", flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
    print(device.summary(), end="")
