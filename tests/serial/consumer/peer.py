"""Runs an outside program of the serial link against a pyserial peer.

  peer.py [--exchange bytes|hello] PROGRAM

Two pseudo-terminals bridged master to master (tests/serial/support/ptylink.py) stand in for a
cable: the program opens one by name, pyserial the other. The peer checks that it receives what the program sends,
answers, and checks that the program printed exactly the answer. `bytes` (the consumers): every
byte value, answered in reverse order and printed in hex. `hello` (examples/hello_port): "hello",
answered with a line and printed as it came.
"""

import argparse
import os
import subprocess
import sys

import serial

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ptylink import Link  # noqa: E402


# exchange: what the program sends, what the peer answers, what the program then prints.
EXCHANGES = {
    "bytes": (bytes(range(256)), bytes(reversed(range(256))), bytes(reversed(range(256))).hex() + "\n"),
    "hello": (b"hello", b"hello from the peer\n", "hello from the peer\n"),
}


def refused(program):
    """A port that will not open (a folder): set-up's "ERROR!!!" ends without a newline, and
    the program's own message must start a line of its own, on a terminal as in a pipe."""
    proc = subprocess.run([program, "/"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=20)
    out = proc.stdout.decode(errors="replace")
    name = os.path.basename(program)
    if proc.returncode != 1 or not out.startswith("ERROR!!!") or \
            not any(line.startswith(f"{name}: ") for line in out.splitlines()):
        print(f"FAIL: {program} / exited {proc.returncode} and printed {out!r}, not "
              f"\"ERROR!!!\" and a line of its own")
        print("0 passed, 1 failed")
        return 1
    print(f"ok: {program} /: {out!r}")
    print("1 passed, 0 failed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exchange", choices=sorted(EXCHANGES), default="bytes")
    parser.add_argument("--refused", action="store_true",
                        help="open a port that will not open, and check the program's message")
    parser.add_argument("program")
    args = parser.parse_args()
    if args.refused:
        return refused(args.program)
    consumer = args.program
    sent, answer, printed = EXCHANGES[args.exchange]
    link = Link()

    failures = []
    peer = serial.Serial(link.peer_name, 230400, timeout=10)
    proc = subprocess.Popen([consumer, link.device_name], stdout=subprocess.PIPE)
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
        peer.close()
        link.close()

    for f in failures:
        print(f"FAIL: {f}")
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
