"""The one runner of built programs for the Python suites: the program behind the command that
runs it (Wine for a cross build), its output as bytes, and its text with the Windows C
runtime's CR LF line ends made LF."""
import shlex
import subprocess


class Program:
    def __init__(self, exe, runner=()):
        self.command = list(runner) + [exe]

    def run(self, *args, cwd=None, env=None, stdin=None, timeout=120, preexec=None,
            shell_suffix=None):
        """A subprocess.CompletedProcess with bytes. `stdin` is bytes, an open file or None (no
        input); `shell_suffix` (a redirection or a pipe) follows the command line in a shell."""
        command = self.command + [str(a) for a in args]
        feed = {"stdin": stdin} if hasattr(stdin, "fileno") else {"input": stdin}
        if shell_suffix is not None:
            command = " ".join(shlex.quote(c) for c in command) + " " + shell_suffix
        return subprocess.run(command, shell=shell_suffix is not None, cwd=cwd, env=env,
                              capture_output=True, timeout=timeout, preexec_fn=preexec, **feed)


def as_text(data):
    """Output bytes as text, lines ended in LF."""
    return data.decode("utf-8", "replace").replace("\r\n", "\n")
