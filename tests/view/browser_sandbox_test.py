#!/usr/bin/env python3
"""The browser tests' start-up for a user whose Chromium has no usable sandbox, as in a
container without user namespaces: the failure names the cause instead of a bare
SessionNotCreatedException.

The scene is made from root: a user namespace of its own (uids 0..65535 mapped as they are) in
which no further user namespace may be created, and the test's user `nobody` inside it. Needs
root; skipped otherwise.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLONE_NEWUSER = 0x10000000
NOBODY = 65534


def run_without_user_namespaces(argv, cwd):
    """Runs `argv` as uid/gid 65534 where creating a user namespace fails; (status, stderr)."""
    libc = ctypes.CDLL(None, use_errno=True)
    err_r, err_w = os.pipe()
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(err_w, 2)
            os.dup2(err_w, 1)
            if libc.unshare(CLONE_NEWUSER) != 0:
                os.write(2, b"unshare(CLONE_NEWUSER) failed\n")
                os._exit(90)
            os.write(ready_w, b"u")
            os.read(go_r, 1)
            os.setgid(0)
            os.setuid(0)
            with open("/proc/sys/user/max_user_namespaces", "w") as f:
                f.write("0")
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            os.chdir(cwd)
            os.execve(argv[0], argv, {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                      "HOME": cwd, "TMPDIR": cwd})
        except BaseException as error:  # noqa: B036 - the child must never return
            os.write(2, f"set-up failed: {error!r}\n".encode())
        os._exit(91)
    for fd in (err_w, ready_w, go_r):
        os.close(fd)
    os.read(ready_r, 1)
    for name, text in (("uid_map", "0 0 65536\n"), ("setgroups", "allow"),
                       ("gid_map", "0 0 65536\n")):
        with open(f"/proc/{pid}/{name}", "w") as f:
            f.write(text)
    os.write(go_w, b"g")
    chunks = []
    while True:
        chunk = os.read(err_r, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    for fd in (err_r, ready_r, go_w):
        os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), b"".join(chunks).decode(errors="replace")


@unittest.skipUnless(os.geteuid() == 0, "making a user without user namespaces needs root")
class SandboxTest(unittest.TestCase):
    def test_no_user_namespaces_is_named(self):
        work = tempfile.mkdtemp(prefix="blocktool-sandbox-")
        try:
            os.chmod(work, 0o777)
            # browser.py and the recordings module it imports, where the other user reads them.
            shutil.copy(os.path.join(HERE, "browser.py"), work)
            shutil.copy(os.path.join(HERE, "..", "support", "recordings.py"), work)
            script = ("import browser\n"
                      "try:\n"
                      "    browser.Browser().close()\n"
                      "except RuntimeError as error:\n"
                      "    print('refused:', error)\n"
                      "    raise SystemExit(3)\n")
            status, out = run_without_user_namespaces(["/usr/bin/python3", "-c", script], work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(status, 3, out)
        self.assertIn("refused: Chromium cannot start its sandbox: this user may not create "
                      "user namespaces (", out)
        self.assertIn("chromium-sandbox", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
