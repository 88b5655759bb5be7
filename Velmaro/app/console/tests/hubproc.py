# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real hub headless with its console and talks to it: shared by
# the console's API, browser and slow-browser tests.
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

PORT_ALT, PORT_NEU = 50099, 50100


class Hub:
    def __init__(self, binary, http="127.0.0.1:50180", extra=(), env=None, preexec_fn=None):
        self.http = http
        self.proc = subprocess.Popen([binary, "--headless", "--http", http, *extra],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                                     preexec_fn=preexec_fn)
        self.base = "http://" + http
        deadline = time.time() + 10
        while time.time() < deadline:
            for port in (PORT_NEU, int(http.rsplit(":", 1)[1])):
                try:
                    socket.create_connection(("127.0.0.1", port), 0.2).close()
                except OSError:
                    break
            else:
                return
            time.sleep(0.05)
        raise RuntimeError("hub did not come up")

    def get(self, path, method="GET"):
        req = urllib.request.Request(self.base + path, method=method)
        try:
            with urllib.request.urlopen(req, timeout=5) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, path):
        status, _, body = self.get(path)
        assert status == 200, (path, status)
        return json.loads(body)

    def status_kb(self, field):
        """A size from /proc/PID/status in kB (VmRSS, VmHWM)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise KeyError(field)

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        return self.proc.stderr.read().decode("utf-8", "replace")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), 5)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_until(self, count, timeout=5):
        """Reads until `count` CR LF lines have come; returns them."""
        self.sock.settimeout(timeout)
        while self.buf.count(b"\r\n") < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        lines = self.buf.split(b"\r\n")
        self.buf = b"\r\n".join(lines[count:])
        return lines[:count]

    def close(self):
        self.sock.close()


def wait_for(what, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = what()
        if v:
            return v
        time.sleep(0.05)
    return what()
