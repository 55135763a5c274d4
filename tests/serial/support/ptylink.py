"""The pseudo-terminals of the suites: a serial cable made of two bridged master to master
(`Link`), and one alone (`Pty`), a terminal or a port whose far end hangs up.

The program under test opens `device_name`; a pyserial peer opens `peer_name`. The bridge
moves bytes both ways without ever blocking, so a side that stops reading holds up only the
direction it reads. `unplug()` ends the cable on the program's side as a pulled-out USB
adapter would: its pty master closes and the program's tty is hung up.
"""

import fcntl
import os
import select
import termios
import threading
import time
import tty

# Linux's request number; Python's termios module does not name it.
TIOCGEXCL = getattr(termios, "TIOCGEXCL", 0x80045440)
LIMIT = 1 << 16  # bytes held for a side that is not reading, before its source is left alone


class Link:
    def __init__(self):
        self.m1, self.s1 = os.openpty()  # the program's side
        self.m2, self.s2 = os.openpty()  # the peer's side
        for fd in (self.s1, self.s2):
            tty.setraw(fd)
        for fd in (self.m1, self.m2):
            os.set_blocking(fd, False)
        self.device_name = os.ttyname(self.s1)
        self.peer_name = os.ttyname(self.s2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()

    def _relay(self):
        pending = {self.m1: bytearray(), self.m2: bytearray()}  # to be written into the key
        other = {self.m1: self.m2, self.m2: self.m1}
        while not self._stop.is_set():
            readable = [src for src in pending if len(pending[other[src]]) < LIMIT]
            writable = [dst for dst in pending if pending[dst]]
            r, w, _ = select.select(readable, writable, [], 0.05)
            for src in r:
                try:
                    pending[other[src]] += os.read(src, LIMIT)
                except (BlockingIOError, OSError):
                    pass
            for dst in w:
                try:
                    del pending[dst][:os.write(dst, pending[dst])]
                except (BlockingIOError, OSError):
                    pass

    def _halt(self):
        self._stop.set()
        self._thread.join()

    def unplug(self):
        """The program's side of the cable goes away."""
        self._halt()
        os.close(self.m1)
        self.m1 = -1

    def exclusive(self):
        """Whether the program's tty is still marked for exclusive use."""
        flag = fcntl.ioctl(self.s1, TIOCGEXCL, b"\0\0\0\0")
        return int.from_bytes(flag, "little") != 0

    def close(self):
        if not self._stop.is_set():
            self._halt()
        for fd in (self.m1, self.s1, self.m2, self.s2):
            if fd >= 0:
                os.close(fd)


class Pty:
    """One raw pseudo-terminal: a program opens `device_name` (as its terminal, or as a port
    whose far end `hang_up()` pulls away); the test reads and writes `master`. Raw, so that no
    CR comes before a line's end, unless a test wants the settings a new tty starts with."""

    def __init__(self, raw=True):
        self.master, self.slave = os.openpty()
        if raw:
            tty.setraw(self.slave)
        self.device_name = os.ttyname(self.slave)

    def close_slave(self):
        """Leaves the tty to the program that holds it, so that its end ends the reads."""
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1

    def hang_up(self):
        """The far end goes away: the master closes and the tty is hung up."""
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def read_until_closed(self):
        """Everything written to the tty until its last holder closed it."""
        shown = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the tty's other side is closed: all was read
                break
            if not chunk:
                break
            shown += chunk
        return shown

    def close(self):
        self.hang_up()
        self.close_slave()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_until_open(pid, device, timeout=10):
    """Until process `pid` holds `device` open (its set-up is past, its settle wait begins about
    now); False when it did not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    fds = f"/proc/{pid}/fd"
    while time.monotonic() < deadline:
        try:
            names = os.listdir(fds)
        except OSError:
            names = []
        for fd in names:
            try:
                if os.readlink(os.path.join(fds, fd)) == device:
                    return True
            except OSError:
                pass
        time.sleep(0.005)
    return False


class Sender(threading.Thread):
    """`peer` (a pyserial port) sends `data` from a thread, as fast as the cable takes it.

    A failure in the thread is kept and raised by `join()` or `stop()`, so that no test passes
    over a traceback. `stop()` ends a send that the far end no longer takes (a capture that
    ended early), before the test closes the peer under it."""

    def __init__(self, peer, data):
        super().__init__(daemon=True)
        self.peer = peer
        self.data = data
        self.error = None
        self._stopping = False

    def run(self):
        try:
            self.peer.write(self.data)
            if not self._stopping:
                self.peer.flush()
        except BaseException as error:  # noqa: B036 - handed to the test, never dropped
            if not self._stopping:
                self.error = error

    def _raise(self):
        if self.error is not None:
            error, self.error = self.error, None
            raise AssertionError(f"the peer's send failed: {error!r}") from error

    def join(self, timeout=None):
        super().join(timeout)
        self._raise()

    def stop(self):
        """Cancels what is still unsent and waits for the thread; raises an earlier failure."""
        if self.is_alive():
            self._stopping = True
            self.peer.cancel_write()
            # A thread still draining the tty is a daemon: closing the peer ends it quietly.
            super().join(5)
        self._raise()


def send_in_background(peer, data):
    """Starts a `Sender` of `data` over `peer`; the caller joins or stops it."""
    sender = Sender(peer, data)
    sender.start()
    return sender
