"""blocktool view for the HTTP suites: started with --no-open, its "view: URL" line read at once,
GETs that carry the token and the Host header the server wants, stopped by SIGINT."""
import http.client
import json
import signal
import subprocess


class ViewServer:
    def __init__(self, blocktool, *args, runner=()):
        self.proc = subprocess.Popen([*runner, blocktool, "view", *args, "--no-open"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("view: "):
            err = self.proc.stderr.read().decode(errors="replace")
            raise AssertionError(f"no URL line: {line!r} {err}")
        self.line = line
        self.url = line[len("view: "):].strip()
        self.base, self.token = self.url.split("/?token=")
        self.port = int(self.base.rsplit(":", 1)[1])

    def request(self, path, token=True, headers=None, host=None, timeout=60):
        """(status, headers, body) of a GET, with the token as a parameter unless not wanted."""
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.putrequest("GET", path, skip_host=True)
            conn.putheader("Host", host or f"127.0.0.1:{self.port}")
            for k, v in (headers or {}).items():
                conn.putheader(k, v)
            conn.endheaders()
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def get(self, path):
        """(status, body) of a GET with the token."""
        status, _, body = self.request(path)
        return status, body

    def json(self, path):
        status, _, body = self.request(path)
        assert status == 200, (path, status, body)
        return json.loads(body)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
