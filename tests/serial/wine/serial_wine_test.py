#!/usr/bin/env python3
"""SerialPort on the Windows code path, under Wine, against a pseudo-terminal.

The Windows agent (serial_wine_agent.exe) runs in Wine with COM5 linked to the slave side of a
pty; this driver plays the device on the master side, reads the line settings from Linux with
`stty -a` and termios, and compares every byte stream exactly. Before the port opens, the tty is
left cooked, slow and with software and hardware flow control on, as another program might leave
it; Wine reports that flow control back to the class, which must switch it off.

    WINEPREFIX=... serial_wine_test.py --runner cmake/wine-run --agent serial_wine_agent.exe

The Wine server holds the tty while a port is open, so it is stopped before the pty closes; a
server that was running is started again for whatever runs after this test.
"""
import fcntl
import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ptylink import Pty  # noqa: E402
import suite  # noqa: E402

ARGS = None
SESSION = None

PORT = "COM5"
MISSING_PORT = "COM9"
HIGH_PORT = "COM12"  # reached only in the device form \\.\COM12
MISSING_HIGH_PORT = "COM19"
WINE_PORTS = r"HKLM\Software\Wine\Ports"
EVERY_BYTE_VALUE = bytes(range(256)) * 8
PATIENCE = 5.0  # seconds for one exchange; the settle wait after set-up is 2 s of it
IFLAG, OFLAG, CFLAG, LFLAG, ISPEED, OSPEED = range(6)

# Left on the tty before the open; each of these would alter or hold up a binary stream.
LEFT_ON = [
    (IFLAG, termios.IXON | termios.IXOFF | termios.ICRNL | termios.INLCR | termios.ISTRIP),
    (OFLAG, termios.OPOST | termios.ONLCR),
    (CFLAG, termios.CRTSCTS),  # a pty keeps neither PARENB nor CSTOPB
    (LFLAG, termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN),
]

# What the line must show once the port is set up: (stty name, termios field, bit, on).
LINE_AFTER_SETUP = [
    ("ixon", IFLAG, termios.IXON, False),
    ("ixoff", IFLAG, termios.IXOFF, False),
    ("crtscts", CFLAG, termios.CRTSCTS, False),
    # A pty forces these two off whatever it is asked, so here they only show the line as 8N1.
    ("parenb", CFLAG, termios.PARENB, False),
    ("cstopb", CFLAG, termios.CSTOPB, False),
    ("cread", CFLAG, termios.CREAD, True),
    ("icrnl", IFLAG, termios.ICRNL, False),
    ("inlcr", IFLAG, termios.INLCR, False),
    ("igncr", IFLAG, termios.IGNCR, False),
    ("istrip", IFLAG, termios.ISTRIP, False),
    ("parmrk", IFLAG, termios.PARMRK, False),
    ("opost", OFLAG, termios.OPOST, False),
    ("icanon", LFLAG, termios.ICANON, False),
    ("echo", LFLAG, termios.ECHO, False),
    ("isig", LFLAG, termios.ISIG, False),
    ("iexten", LFLAG, termios.IEXTEN, False),
]


class Session:
    """The pty, the COM5 link to it, the agent holding the port, and their orderly end."""

    def __init__(self):
        self.prefix = os.environ.get("WINEPREFIX", "")
        self.dosdevices = os.path.join(self.prefix, "dosdevices")
        self.port = self.high = None  # the ptys behind COM5 and the high port's link
        self.master = self.slave = -1  # self.port's ends: the device's and the agent's
        self.proc = None
        self.out = b""
        self.saved_links = {}
        self.before = None
        self.open_output = None
        self.attached = None
        self.stuck = None  # the command the agent never answered; it answers nothing after
        self.registered = False

    def start(self):
        if not os.path.isdir(self.dosdevices):
            raise RuntimeError("WINEPREFIX must name a Wine prefix made with 'wineboot -i'")
        self.port = Pty(raw=False)  # the settings below are those of another program
        self.master, self.slave = self.port.master, self.port.slave
        os.set_blocking(self.master, False)
        tio = termios.tcgetattr(self.slave)
        for field, bits in LEFT_ON:
            tio[field] |= bits
        tio[ISPEED] = tio[OSPEED] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, tio)
        self.before = termios.tcgetattr(self.slave)

        self.link(PORT.lower(), self.port.device_name)
        self.link(MISSING_PORT.lower(), None)
        self.high = Pty(raw=False)
        self.link(HIGH_PORT.lower(), self.high.device_name)
        self.link(MISSING_HIGH_PORT.lower(), None)
        # Wine lists its COM ports under HARDWARE\DEVICEMAP\SERIALCOMM when its services start,
        # from the ports named in its own settings: COM5 is named there, and they start again.
        self.registered = quiet([ARGS.runner, "reg", "add", WINE_PORTS, "/v", PORT, "/d",
                                 self.port.device_name, "/f"]) == 0
        stop_server()
        start_server()
        self.proc = subprocess.Popen([ARGS.runner, ARGS.agent], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.open_output, self.attached = self.framed("open " + PORT)

    def link(self, name, target):
        """Points the device link `name` at `target` (None: no link), keeping what was there."""
        path = os.path.join(self.dosdevices, name)
        if name not in self.saved_links:
            self.saved_links[name] = os.readlink(path) if os.path.islink(path) else None
        if os.path.lexists(path):
            os.unlink(path)
        if target is not None:
            os.symlink(target, path)

    def exchange(self, command, to_master=b"", from_master=0, framed=False):
        """Sends one command and returns its reply line and what the master side received
        meanwhile, writing to_master into the pty as the device would."""
        if self.stuck is not None:
            raise AssertionError(f"the agent still hangs in {self.stuck!r}")
        os.write(self.proc.stdin.fileno(), command.encode() + b"\n")
        received = b""
        deadline = time.monotonic() + PATIENCE
        while True:
            reply = self.take_reply(framed)
            if reply is not None and not to_master and len(received) >= from_master:
                return reply, received
            left = deadline - time.monotonic()
            if left <= 0:
                self.stuck = command[:40]
                raise AssertionError(
                    f"no complete answer to {command[:40]!r} in {PATIENCE} s: agent said "
                    f"{self.out[:200]!r}, device side received {len(received)} bytes, "
                    f"{len(to_master)} bytes left unsent")
            readable, writable, _ = select.select([self.proc.stdout, self.master],
                                                  [self.master] if to_master else [], [],
                                                  min(left, 0.1))
            if self.proc.stdout in readable:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError(f"agent ended (status {self.proc.wait()}) during "
                                         f"{command[:40]!r}; it said {self.out[:200]!r}")
                self.out += chunk
            if self.master in readable:
                received += os.read(self.master, 65536)
            if writable:
                to_master = to_master[os.write(self.master, to_master):]

    def take_reply(self, framed):
        end = self.out.find(b">>> ") if framed else 0
        if end < 0 or self.out.find(b"\n", end) < 0:
            return None
        cut = self.out.find(b"\n", end) + 1
        reply, self.out = self.out[:cut], self.out[cut:]
        return reply

    def framed(self, command):
        """What set-up printed, byte for byte, and whether the object attached."""
        reply, _ = self.exchange(command, framed=True)
        head = b"<<<\r\n"
        if not reply.startswith(head):
            raise AssertionError(f"unframed answer to {command!r}: {reply!r}")
        printed, _, status = reply[len(head):].rpartition(b">>> ")
        return printed, status.strip() == b"attached=1"

    def command(self, command, **kwargs):
        reply, received = self.exchange(command, **kwargs)
        return reply.decode("ascii").strip(), received

    def stop(self):
        problems = []
        if self.proc is not None:
            try:
                if self.proc.poll() is None and self.stuck is None:
                    self.exchange("close")
                self.proc.stdin.close()
                status = self.proc.wait(timeout=PATIENCE)
                if status != 0:
                    problems.append(f"agent exited with status {status}")
            except (AssertionError, OSError, subprocess.TimeoutExpired) as e:
                problems.append(f"agent did not end cleanly: {e}")
                self.proc.kill()
                self.proc.wait()
        if self.registered:
            quiet([ARGS.runner, "reg", "delete", WINE_PORTS, "/v", PORT, "/f"])
        # The server goes first: it must not be left holding a tty whose other end is gone.
        killed = stop_server()
        for pty in (self.port, self.high):
            if pty is not None:
                pty.close()
        for name, target in list(self.saved_links.items()):
            self.link(name, target)
        if killed:
            start_server()
        return problems


def quiet(command):
    """Runs a command with no pipe of ours; its status."""
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


def stop_server():
    """Stops the Wine server of the prefix; False when none was running."""
    killed = subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=30).returncode == 0
    subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL, timeout=30)
    return killed


def start_server():
    """As the Windows stage starts it: a persistent server and Wine's services, none of them
    holding a pipe of the caller's."""
    quiet(["wineserver", "-p"])
    quiet([ARGS.runner, "wineboot"])


def queued_on_slave():
    buf = fcntl.ioctl(SESSION.slave, termios.FIONREAD, b"\0\0\0\0")
    return int.from_bytes(buf, sys.byteorder)


def hex_reply(reply):
    """'got N HEX' as (N, bytes)."""
    word, count, *rest = reply.split(" ")
    if word != "got":
        raise AssertionError(f"unexpected reply {reply!r}")
    return int(count), bytes.fromhex(rest[0] if rest else "")


class WineSerialTest(unittest.TestCase):
    def test_setup_attaches_silently(self):
        self.assertTrue(SESSION.attached)
        self.assertEqual(SESSION.open_output, b"")

    def test_line_settings_seen_from_linux(self):
        for field, bits in LEFT_ON:
            self.assertEqual(SESSION.before[field] & bits, bits,
                             "the pty did not take the settings left on before the open")
        tio = termios.tcgetattr(SESSION.slave)
        stty = subprocess.run(["stty", "-a"], stdin=SESSION.slave, capture_output=True,
                              text=True, timeout=PATIENCE)
        self.assertEqual(stty.returncode, 0, stty.stderr)
        words = stty.stdout.replace(";", " ").split()

        self.assertIn("speed 230400 baud", stty.stdout)
        self.assertEqual((tio[ISPEED], tio[OSPEED]), (termios.B230400, termios.B230400))
        self.assertIn("cs8", words)
        self.assertEqual(tio[CFLAG] & termios.CSIZE, termios.CS8)
        for name, field, bit, on in LINE_AFTER_SETUP:
            with self.subTest(flag=name):
                self.assertIn(name if on else "-" + name, words)
                self.assertEqual(bool(tio[field] & bit), on)

    def test_every_byte_value_to_linux(self):
        reply, received = SESSION.command("send " + EVERY_BYTE_VALUE.hex(),
                                          from_master=len(EVERY_BYTE_VALUE))
        self.assertEqual(reply, "sent 1")
        self.assertEqual(received, EVERY_BYTE_VALUE)

    def test_every_byte_value_from_linux(self):
        reply, echoed = SESSION.command(f"collect {len(EVERY_BYTE_VALUE)} 3000",
                                        to_master=EVERY_BYTE_VALUE)
        count, got = hex_reply(reply)
        self.assertEqual(count, len(EVERY_BYTE_VALUE))
        self.assertEqual(got, EVERY_BYTE_VALUE)
        self.assertEqual(echoed, b"", "the tty echoed what the device sent")

    def test_queued_reads_bounded_by_max_bytes(self):
        ten = bytes([0x00, 0x11, 0x13, 0x0D, 0x0A, 0x7F, 0x80, 0xFF, 0x1B, 0x03])
        SESSION.command("receive 64")  # nothing may be left over from another test
        os.write(SESSION.master, ten)
        deadline = time.monotonic() + PATIENCE
        while queued_on_slave() < len(ten) and time.monotonic() < deadline:
            time.sleep(0.001)
        self.assertEqual(queued_on_slave(), 10)

        self.assertEqual(hex_reply(SESSION.command("receive 4")[0]), (4, ten[:4]))
        self.assertEqual(queued_on_slave(), 6)
        self.assertEqual(hex_reply(SESSION.command("receive 64")[0]), (6, ten[4:]))
        self.assertEqual(hex_reply(SESSION.command("receive 64")[0]), (-1, b""))
        self.assertEqual(queued_on_slave(), 0)

    def test_wait_for_input(self):
        SESSION.command("receive 64")  # nothing may be left over from another test
        word, ready, took = SESSION.command("wait 300")[0].split()
        self.assertEqual((word, ready), ("ready", "0"))
        self.assertGreaterEqual(int(took), 250)
        os.write(SESSION.master, b"w")
        word, ready, took = SESSION.command("wait 3000")[0].split()
        self.assertEqual((word, ready), ("ready", "1"))
        self.assertLess(int(took), 1000)
        self.assertEqual(hex_reply(SESSION.command("receive 64")[0]), (1, b"w"))

    def test_missing_port_message(self):
        printed, attached = SESSION.framed("probe " + MISSING_PORT)
        self.assertFalse(attached)
        # The newline goes through the C runtime's text mode, as every line a Windows program
        # prints does.
        self.assertEqual(printed,
                         b"ERROR: Handle was not attached. Reason: COM9 not available.\r\n")

    def test_port_ten_and_above_by_bare_name(self):
        self.assertEqual(SESSION.framed("probe " + HIGH_PORT), (b"", True))
        printed, attached = SESSION.framed("probe " + MISSING_HIGH_PORT)
        self.assertFalse(attached)
        # The message names the port as the caller gave it, not its device form.
        self.assertEqual(printed,
                         b"ERROR: Handle was not attached. Reason: COM19 not available.\r\n")

    def test_port_listing(self):
        reply, _ = SESSION.command("list")
        self.assertTrue(reply.startswith("ports "), reply)
        entries = [e for e in reply[len("ports "):].split(";") if e]
        names = [e.split("=", 1)[0] for e in entries]
        self.assertIn(PORT, names, reply)
        self.assertNotIn(MISSING_PORT, names, reply)
        for entry in entries:
            name, _, description = entry.partition("=")
            with self.subTest(port=name):
                self.assertRegex(name, r"^COM\d+$")
                self.assertNotEqual(description, "")
        self.assertEqual(names, sorted(names, key=lambda n: int(n[3:])), "not in name order")
        if ARGS.blocktool:
            ports = subprocess.run([ARGS.runner, ARGS.blocktool, "ports"], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=30)
            self.assertEqual(ports.returncode, 0, ports.stderr)
            listed = [line.split()[0] for line in ports.stdout.decode().splitlines()]
            self.assertEqual(listed, names)

    def test_held_port_refused(self):
        reply, _ = SESSION.command("tryopen " + PORT)
        if reply == "opened 1":
            self.skipTest("Wine does not make COM ports exclusive: a second CreateFileA of the "
                          "held port without sharing succeeded")
        self.assertRegex(reply, r"^opened 0 \d+$")
        self.assertEqual(SESSION.framed("probe " + PORT), (b"ERROR!!!", False))

    def test_capture_by_blocktool(self):
        if not ARGS.blocktool:
            self.skipTest("no blocktool given")
        # The session's port is closed for the capture, which opens COM5 itself, and opened
        # again after it.
        self.assertEqual(SESSION.command("close")[0], "closed")
        stream = bytes(((i * 40503) >> 3) & 0xFF for i in range(512 * 400 + 100))
        with tempfile.TemporaryDirectory(prefix="blocktool-wine-capture-") as tmp:
            path = os.path.join(tmp, "run.bin")
            proc = subprocess.Popen([ARGS.runner, ARGS.blocktool, "capture", PORT, "-o",
                                     "Z:" + path.replace("/", "\\"), "--bytes",
                                     str(len(stream))],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            left = stream
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                _, writable, _ = select.select([], [SESSION.master] if left else [], [], 0.05)
                if writable:
                    left = left[os.write(SESSION.master, left[:4096]):]
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate()
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(left, b"", "the capture ended before the device sent everything")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), stream)
            self.assertIn(f"captured {len(stream)} bytes to Z:".encode(), err)
            self.assertIn(b": 400 complete blocks, 100 trailing bytes; stopped: byte limit "
                          b"reached", err)
        reopened, attached = SESSION.framed("open " + PORT)
        self.assertEqual((reopened, attached), (b"", True))

    def test_dtr_pulse(self):
        self.skipTest("a pty has no DTR line: nothing on the Linux side can see a pulse; the "
                      "pulse's calls and their order are covered by the unit tests")


def session(args, run):
    """The tests inside one Wine session, all within the budget; the exit status."""
    global ARGS, SESSION
    ARGS = args
    SESSION = Session()

    def out_of_time(*_):
        if SESSION.proc is not None and SESSION.proc.poll() is None:
            SESSION.proc.kill()
        raise KeyboardInterrupt(f"the run took more than {ARGS.budget} s")

    def interrupted(*_):
        raise KeyboardInterrupt("terminated")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, interrupted)
    signal.alarm(ARGS.budget)
    ok = False
    try:
        SESSION.start()
        ok = run()
    except (KeyboardInterrupt, RuntimeError, AssertionError, OSError) as e:
        print(f"serial_wine_test: {e}", file=sys.stderr)
    finally:
        signal.alarm(0)
        problems = SESSION.stop()
    for p in problems:
        print(f"serial_wine_test: {p}", file=sys.stderr)
    return 0 if ok and not problems else 1


if __name__ == "__main__":
    option = suite.option
    sys.exit(suite.main(
        option("--runner", required=True, help="runs a Windows program (cmake/wine-run)"),
        option("--agent", required=True, help="serial_wine_agent.exe"),
        option("--blocktool", help="blocktool.exe, for a capture over COM5"),
        option("--budget", type=int, default=90, help="seconds for the whole run"),
        around=session, verbosity=2, description=__doc__.splitlines()[0]))
