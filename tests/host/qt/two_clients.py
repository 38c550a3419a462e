"""Two python-can socketcand clients on one bus server: client A sends one
frame, and both listen for it for a while.

usage: two_clients.py PORT
Prints "echo N copies M": how often A got its own frame back, and how many
copies B got. Exits 0 when both clients could talk to the server."""
import logging
import sys
import time

import can

# python-can's socketcand client says each partly received message.
logging.getLogger("can").setLevel(logging.ERROR)

FRAME = can.Message(arbitration_id=0x18FEEE99, is_extended_id=True, data=bytes([0xAA, 0xBB]))


def is_it(msg):
    return (msg is not None and msg.arbitration_id == FRAME.arbitration_id and msg.is_extended_id
            and bytes(msg.data) == bytes(FRAME.data))


def main():
    port = int(sys.argv[1])
    a = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
    b = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
    try:
        # Both are on the bus once each has heard a frame of it.
        for bus in (a, b):
            deadline = time.monotonic() + 10
            while bus.recv(timeout=0.2) is None:
                if time.monotonic() > deadline:
                    print("no frame reached a client")
                    return 1
        a.send(FRAME)
        echo = copies = 0
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            echo += is_it(a.recv(timeout=0.01))
            copies += is_it(b.recv(timeout=0.01))
        print(f"echo {echo} copies {copies}")
        return 0
    finally:
        a.shutdown()
        b.shutdown()


if __name__ == "__main__":
    sys.exit(main())
