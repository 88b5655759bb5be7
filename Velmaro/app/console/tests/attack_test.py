# SPDX-License-Identifier: GPL-3.0-or-later
# Attacks on the console of the real `velmaro --headless`, each measured
# against its bound: the hub's peak memory, its descriptors, the size of what
# it answers, and whether the bus ports still take stations. Run inside
# tools/netns-run.
import os
import resource
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Client, Hub, PORT_ALT, PORT_NEU, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
HTTP_PORT = 50180
MIB = 1 << 20
# What one attack may add to the hub's peak memory. The attacks below would
# each take hundreds of MB from a console that buffers what it is sent.
GROWTH_KB = 40 * 1024
SEND_BYTES = 64 * MIB  # of each flood
# The console's connection cap plus the hub's own descriptors, with room.
MAX_DESCRIPTORS = 128 + 64
FILE_LIMIT = 1024


def hub_env():
    """The environment for the hub: a sanitizer build keeps what it freed in a
    quarantine of 256 MB; a small one lets the peak show what the hub holds."""
    env = dict(os.environ)
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=4"
    return env


def raise_own_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def limit_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))


def connect(port=HTTP_PORT, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


def flood(s, head, total=SEND_BYTES, chunk=b"a" * 65536):
    """Sends `head`, then up to `total` bytes; returns how many went before the hub closed."""
    sent = 0
    try:
        s.sendall(head)
        while sent < total:
            s.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    return sent


def read_response(s, timeout=5):
    """The status code of the first response on `s`, or None when it closed first."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    if not data.startswith(b"HTTP/1."):
        return None
    return int(data.split(b" ", 2)[1])


def http_get(path, timeout=2):
    """(status, body) of a plain GET, or (None, b"") when nothing answers."""
    data = b""
    s = socket.socket()
    try:
        s.settimeout(timeout)
        s.connect(("127.0.0.1", HTTP_PORT))
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path.encode())
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        return None, b""
    finally:
        s.close()
    if not data.startswith(b"HTTP/1."):
        return None, b""
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def ws_open(rcvbuf=4096):
    s = connect(rcvbuf=rcvbuf)
    s.sendall(b"GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    assert b" 101 " in head.split(b"\r\n")[0], head
    return s


def ws_frame_head(opcode, length, fin=True):
    first = (0x80 if fin else 0) | opcode
    if length < 126:
        return struct.pack("!BB", first, 0x80 | length) + b"\0\0\0\0"
    if length < 65536:
        return struct.pack("!BBH", first, 0x80 | 126, length) + b"\0\0\0\0"
    return struct.pack("!BBQ", first, 0x80 | 127, length) + b"\0\0\0\0"


class Attack(unittest.TestCase):
    """A fresh hub per attack; the peak memory it reached is measured against GROWTH_KB."""

    def setUp(self):
        self.hub = Hub(BINARY, env=hub_env())
        # A request of each kind first: what serving costs at all is not growth.
        for path in ("/api/status", "/api/clients", "/api/log", "/metrics", "/"):
            self.hub.get(path)
        self.base_kb = self.hub.status_kb("VmHWM")

    def tearDown(self):
        self.hub.stop()
        self.hub.proc.stderr.close()

    def assertBounded(self, what):
        grown = self.hub.status_kb("VmHWM") - self.base_kb
        print("%s: peak memory grew by %d kB" % (what, grown), file=sys.stderr)
        self.assertLess(grown, GROWTH_KB, what)
        self.assertEqual(self.hub.get("/api/status")[0], 200, "the console still answers")

    def test_huge_header(self):
        s = connect()
        sent = flood(s, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ")
        code = read_response(s, 1)
        s.close()
        self.assertBounded("64 MiB header")
        self.assertLess(sent, SEND_BYTES, "the hub read the whole header")
        self.assertIn(code, (431, None))

    def test_announced_bodies_are_not_read(self):
        table = [(b"POST", b"Content-Length: 9000000000\r\n", 405),
                 (b"PUT", b"Transfer-Encoding: chunked\r\n", 405),
                 (b"GET", b"Content-Length: 9000000000\r\n", 400),
                 (b"GET", b"Transfer-Encoding: chunked\r\n", 400)]
        for method, framing, code in table:
            with self.subTest(method=method, framing=framing):
                s = connect()
                sent = flood(s, b"%s /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (method, framing))
                self.assertLess(sent, SEND_BYTES, "the hub read the whole body")
                self.assertIn(read_response(s), (code, None))
                s.close()
        # Three foreign-page POSTs side by side, as a browser sends them.
        socks = [connect() for _ in range(3)]
        for s in socks:
            flood(s, b"POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                     b"Content-Length: 200000000\r\n\r\n", total=16 * MIB)
        for s in socks:
            s.close()
        self.assertBounded("announced bodies")

    def test_both_framings_are_one_bad_request(self):
        s = connect()
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /api/clients HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.settimeout(5)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        s.close()
        self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data[:100])
        self.assertEqual(data.count(b"HTTP/1.1 "), 1, data)

    def test_log_pages_are_bounded_and_do_not_wrap(self):
        station = Client(PORT_NEU)
        station.send(b"ZLV:0101  4711420100\r\n" * 20000)
        wait_for(lambda: self.hub.json("/api/status")["log_lines"] >= 20000, 10)
        status, body = http_get("/api/log?after=0&limit=100000")
        self.assertEqual(status, 200)
        print("/api/log?limit=100000: %d bytes" % len(body), file=sys.stderr)
        self.assertLessEqual(len(body), MIB + 64 * 1024)
        # The pages go on where the last one ended, without a gap.
        import json
        seen = []
        after = 0
        for _ in range(10):
            page = json.loads(http_get("/api/log?after=%d&limit=100000" % after)[1])
            seen += [l["seq"] for l in page["lines"]]
            if not page["lines"]:
                break
            after = page["next"]
        self.assertEqual(seen, list(range(1, len(seen) + 1)))
        self.assertGreaterEqual(len(seen), 20000)
        for after in (18446744073709551615, 18446744073709551614, after + 1):
            with self.subTest(after=after):
                page = json.loads(http_get("/api/log?after=%d" % after)[1])
                self.assertEqual(page["lines"], [])
        self.assertEqual(http_get("/api/log?after=18446744073709551616")[0], 400)
        station.close()

    def test_pipelined_requests_never_read(self):
        station = Client(PORT_NEU)
        station.send(b"ZLV:0101  4711420100\r\n" * 20000)
        wait_for(lambda: self.hub.json("/api/status")["log_lines"] >= 20000, 10)
        self.base_kb = self.hub.status_kb("VmHWM")
        socks = []
        for _ in range(4):
            s = connect(rcvbuf=4096)
            s.sendall(b"GET /api/log?after=0&limit=100000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 40)
            socks.append(s)
        time.sleep(2)
        self.assertBounded("4 x 40 pipelined log pages never read")
        for s in socks:
            s.close()
        station.close()

    def test_websocket_big_frame(self):
        s = ws_open()
        sent = flood(s, ws_frame_head(2, 256 * MIB))
        s.close()
        self.assertBounded("256 MiB WebSocket frame")
        self.assertLess(sent, SEND_BYTES, "the hub read the whole frame")

    def test_websocket_unfinished_fragments(self):
        s = ws_open()
        piece = b"f" * 65536
        sent = 0
        try:
            s.sendall(ws_frame_head(2, len(piece), fin=False) + piece)
            while sent < SEND_BYTES:
                s.sendall(ws_frame_head(0, len(piece), fin=False) + piece)
                sent += len(piece)
        except OSError:
            pass
        s.close()
        self.assertBounded("unfinished WebSocket fragments")
        self.assertLess(sent, SEND_BYTES, "the hub took every fragment")

    def test_websocket_ping_flood_never_reading(self):
        s = ws_open(rcvbuf=4096)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        ping = ws_frame_head(9, 125) + b"p" * 125
        burst = ping * 512
        s.settimeout(0.2)
        deadline = time.time() + 4
        sent = 0
        while time.time() < deadline:
            try:
                s.sendall(burst)
                sent += len(burst)
            except socket.timeout:
                pass  # the hub stopped reading: the pongs wait for us
            except OSError:
                break  # dropped
        print("ping flood: %d bytes of pings went out in 4 s" % sent, file=sys.stderr)
        s.close()
        self.assertBounded("ping flood, pongs never read")


class Descriptors(unittest.TestCase):
    """The hub with a limit of 1024 descriptors, so that the console could exhaust them."""

    def setUp(self):
        raise_own_file_limit()
        self.hub = Hub(BINARY, env=hub_env(), preexec_fn=limit_files)

    def tearDown(self):
        self.hub.stop()
        self.hub.proc.stderr.close()

    def relays(self):
        a, n = Client(PORT_ALT), Client(PORT_NEU)
        try:
            time.sleep(0.5)  # accepted, not only connected
            n.send(b"ZLV:0101  4711420100\r\n")
            return a.read_until(1, 5) == [b"0101  4711420100    "]
        except OSError:
            return False
        finally:
            a.close()
            n.close()

    def test_half_open_connections_lock_no_station_out(self):
        base = self.hub.descriptors()
        held = []
        for _ in range(FILE_LIMIT + 100):
            try:
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", HTTP_PORT))
                held.append(s)
            except OSError:
                break
        time.sleep(1)
        during = self.hub.descriptors()
        print("1124 half-open console connections: hub descriptors %d -> %d" % (base, during), file=sys.stderr)
        self.assertLessEqual(during, MAX_DESCRIPTORS)
        self.assertTrue(self.relays(), "a station could not get through while the console was full")
        for s in held:
            s.close()
        self.assertTrue(wait_for(lambda: http_get("/api/status")[0] == 200, 10), "the console stayed full")

    def test_slow_headers_time_out(self):
        slow = [connect() for _ in range(20)]
        for s in slow:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        deadline = time.time() + 20
        ended = 0
        for s in slow:
            s.settimeout(max(0.1, deadline - time.time()))
            try:
                ended += s.recv(1) == b""
            except OSError:
                pass
            s.close()
        self.assertEqual(ended, len(slow), "connections with unfinished headers stayed open")

    def test_accept_resumes_after_emfile(self):
        idle = self.hub.descriptors()
        for run in range(3):
            with self.subTest(run=run):
                # The stations of the run before are gone first: a descriptor
                # they free later would rightly let the console answer.
                self.assertTrue(wait_for(lambda: self.hub.descriptors() <= idle + 4, 20),
                                "the hub still holds %d descriptors" % self.hub.descriptors())
                stations = []
                try:
                    for _ in range(FILE_LIMIT + 50):
                        s = socket.socket()
                        s.setblocking(False)
                        s.connect_ex(("127.0.0.1", PORT_ALT))
                        stations.append(s)
                    # The hub takes stations until it is out of descriptors.
                    self.assertTrue(wait_for(lambda: self.hub.descriptors() >= FILE_LIMIT - 2, 20),
                                    "the hub took no more than %d descriptors" % self.hub.descriptors())
                    self.assertIsNone(http_get("/api/status", timeout=1)[0])
                finally:
                    for s in stations:
                        s.close()
                self.assertTrue(wait_for(lambda: http_get("/api/status")[0] == 200, 10),
                                "the console accepts no more after running out of descriptors")


if __name__ == "__main__":
    unittest.main(verbosity=2)
