"""Runs an outside program of the serial link against a pyserial peer.

  peer.py [--exchange bytes|hello] PROGRAM

Two pseudo-terminals are bridged master to master, standing in for a cable: the program opens
one slave by name, pyserial the other. The peer checks that it receives what the program sends,
answers, and checks that the program printed exactly the answer. `bytes` (the consumers): every
byte value, answered in reverse order and printed in hex. `hello` (examples/hello_port): "hello",
answered with a line and printed as it came.
"""

import argparse
import os
import select
import subprocess
import sys
import threading

import serial


def relay(a, b, stop):
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.05)
        for src in ready:
            dst = b if src == a else a
            try:
                data = os.read(src, 4096)
            except OSError:
                return
            while data:
                data = data[os.write(dst, data):]


# exchange: what the program sends, what the peer answers, what the program then prints.
EXCHANGES = {
    "bytes": (bytes(range(256)), bytes(reversed(range(256))), bytes(reversed(range(256))).hex() + "\n"),
    "hello": (b"hello", b"hello from the peer\n", "hello from the peer\n"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exchange", choices=sorted(EXCHANGES), default="bytes")
    parser.add_argument("program")
    args = parser.parse_args()
    consumer = args.program
    sent, answer, printed = EXCHANGES[args.exchange]
    m1, s1 = os.openpty()
    m2, s2 = os.openpty()
    stop = threading.Event()
    bridge = threading.Thread(target=relay, args=(m1, m2, stop), daemon=True)
    bridge.start()

    failures = []
    peer = serial.Serial(os.ttyname(s2), 230400, timeout=10)
    proc = subprocess.Popen([consumer, os.ttyname(s1)], stdout=subprocess.PIPE)
    try:
        got = peer.read(len(sent))
        if got != sent:
            failures.append(f"peer received {got.hex()} instead of {sent.hex()}")
        peer.write(answer)
        peer.flush()
        out, _ = proc.communicate(timeout=20)
        if proc.returncode != 0:
            failures.append(f"consumer exited with {proc.returncode}")
        if out.decode("latin-1") != printed:
            failures.append(f"consumer printed {out!r} instead of the peer's answer")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        stop.set()
        bridge.join()
        peer.close()
        for fd in (m1, s1, m2, s2):
            os.close(fd)

    for f in failures:
        print(f"FAIL: {f}")
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
