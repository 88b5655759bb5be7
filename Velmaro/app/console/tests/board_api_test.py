# SPDX-License-Identifier: GPL-3.0-or-later
# The board and the history over the console's HTTP API against the real
# `velmaro --headless`, with its archive and without one. Run inside
# tools/netns-run; argv: the hub, a folder for the archives.
import json
import os
import re
import shutil
import socket
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Client, Hub, PORT_ALT, PORT_NEU, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
DATA = sys.argv.pop(1) if len(sys.argv) > 1 else "board-api-data"
ZLV = sys.argv.pop(1) if len(sys.argv) > 1 else "zlv"
HOSTILE = b"<img src=x onerror=alert(1)>\"'&\\"
POSITION_KEYS = {"address", "train", "offer", "preview", "fill", "changed", "type", "by", "stale"}
TELEGRAM_KEYS = {"time", "sender", "short_name", "long_name", "format", "raw", "type", "train", "address"}


def positions(hub):
    return {p["address"]: p for p in hub.json("/api/board")["positions"]}


class BoardApi:
    """The same cases with and without an archive (`extra` picks)."""

    extra = ()

    @classmethod
    def setUpClass(cls):
        cls.hub = Hub(BINARY, extra=cls.extra)
        cls.neu = Client(PORT_NEU)
        cls.alt = Client(PORT_ALT)
        wait_for(lambda: len(cls.hub.json("/api/clients")) == 2)
        cls.neu.send(b"ID:" + HOSTILE + b"," + HOSTILE + b"\xe4\r\n")
        cls.before = int(time.time() * 1000)
        cls.neu.send(b"ZLV:4210  4711420100\r\n")    # 4711 onto 420100
        cls.neu.send(b"ZLV:4251  4712430100\r\n")    # 4712 offered for 430100
        cls.neu.send(b"ZLV:4205  4713420200\r\n")    # 4713 announced for 420200
        cls.alt.send(b"4210  4711430200    ")          # 4711 moves on, from the old format
        cls.neu.read_until(1)
        cls.alt.read_until(3)
        assert wait_for(lambda: cls.hub.json("/api/status")["telegrams_in"] == 4)  # the ID line is no telegram
        assert wait_for(lambda: positions(cls.hub).get("430200", {}).get("train") == "  4711")
        cls.after = int(time.time() * 1000)

    @classmethod
    def tearDownClass(cls):
        cls.neu.close()
        cls.alt.close()
        cls.err = cls.hub.stop()
        cls.hub.proc.stderr.close()

    def test_board_fields(self):
        board = positions(self.hub)
        self.assertLessEqual({"420100", "430100", "420200", "430200"}, set(board))
        for p in board.values():
            self.assertEqual(set(p), POSITION_KEYS)
            self.assertEqual(set(p["by"]), {"address", "port", "short_name", "long_name"})
            self.assertFalse(p["stale"])
        self.assertEqual(board["420100"]["train"], "      ")  # moved on
        self.assertEqual(board["430100"]["offer"], "  4712")
        self.assertEqual(board["420200"]["preview"], "  4713")
        moved = board["430200"]
        self.assertEqual((moved["train"], moved["type"]), ("  4711", 10))
        self.assertTrue(self.before <= moved["changed"] <= self.after, moved)
        self.assertEqual(moved["by"]["port"], self.alt.sock.getsockname()[1])
        self.assertEqual(moved["by"]["address"], "127.0.0.1")
        offered = board["430100"]["by"]
        neu = {c["port"]: c for c in self.hub.json("/api/clients")}[self.neu.sock.getsockname()[1]]
        self.assertEqual((offered["short_name"], offered["long_name"]), (neu["short_name"], neu["long_name"]))
        self.assertIn("<img", offered["long_name"])
        # The hostile name never appears as markup in the body.
        _, headers, body = self.hub.get("/api/board")
        self.assertTrue(headers["Content-Type"].startswith("application/json"))
        self.assertNotIn(b"<img", body)

    def test_train_history_newest_first(self):
        names = {c["port"]: c for c in self.hub.json("/api/clients")}
        neu = names[self.neu.sock.getsockname()[1]]
        self.assertIn("<", neu["short_name"])
        for number in ("4711", "%20%204711", "%204711"):
            with self.subTest(number=number):
                got = self.hub.json("/api/trains/" + number)["telegrams"]
                self.assertEqual([(t["address"], t["format"]) for t in got],
                                 [("430200", "old"), ("420100", "new")])
                for t in got:
                    self.assertEqual(set(t), TELEGRAM_KEYS)
                    self.assertEqual(t["train"], "  4711")
                    self.assertEqual(t["type"], 10)
                self.assertGreaterEqual(got[0]["time"], got[1]["time"])
                self.assertEqual(got[1]["raw"], "ZLV:4210  4711420100")
                self.assertEqual((got[1]["short_name"], got[1]["long_name"]), (neu["short_name"], neu["long_name"]))
        self.assertEqual(self.hub.json("/api/trains/4711?limit=1")["telegrams"][0]["address"], "430200")
        self.assertEqual(self.hub.json("/api/trains/9999")["telegrams"], [])

    def test_position_history(self):
        for address in ("420100", "%34%320100"):
            with self.subTest(address=address):
                got = self.hub.json("/api/positions/" + address)["telegrams"]
                self.assertEqual([t["train"] for t in got], ["  4711"])
        self.assertEqual(len(self.hub.json("/api/positions/420200")["telegrams"]), 1)

    def test_time_window(self):
        got = self.hub.json("/api/trains/4711?from=%d&to=%d" % (self.before, self.after))["telegrams"]
        self.assertEqual(len(got), 2)
        self.assertEqual(self.hub.json("/api/trains/4711?to=%d" % (self.before - 1))["telegrams"], [])
        self.assertEqual(self.hub.json("/api/trains/4711?from=%d" % (self.after + 1))["telegrams"], [])
        iso = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.before / 1000 - 60))
        self.assertEqual(len(self.hub.json("/api/trains/4711?from=" + iso)["telegrams"]), 2)

    def test_bad_parameters(self):
        table = [
            ("/api/trains/", "train number"),
            ("/api/trains/1234567", "train number"),
            ("/api/trains/47x1", "train number"),
            ("/api/trains/4711/more", "train number"),
            ("/api/trains/%20%20", "train number"),
            ("/api/trains/" + urllib.parse.quote("'; DROP TABLE partitions; --"), "train number"),
            ("/api/positions/42O100", "address"),
            ("/api/positions/", "address"),
            ("/api/trains/4711?limit=0", "limit"),
            ("/api/trains/4711?limit=10001", "limit"),
            ("/api/trains/4711?limit=-1", "limit"),
            ("/api/trains/4711?limit=ten", "limit"),
            ("/api/trains/4711?from=yesterday", "from"),
            ("/api/trains/4711?to=2027-02-31T00:00Z", "to"),
            ("/api/positions/420100?from=2000&to=1000", "from is after to"),
        ]
        for path, reason in table:
            with self.subTest(path=path):
                status, headers, body = self.hub.get(path)
                self.assertEqual(status, 400, body)
                self.assertTrue(headers["Content-Type"].startswith("application/json"))
                self.assertIn(reason, json.loads(body)["error"])
        # The hub still has its telegrams (nothing was dropped by an injection).
        self.assertEqual(len(self.hub.json("/api/trains/4711")["telegrams"]), 2)

    def test_history_page_is_bounded(self):
        # 10,000 telegrams of one train: the answer keeps within the console's page bound.
        station = Client(PORT_NEU)
        try:
            station.send(b"".join(b"ZLV:4210  4800%06d\r\n" % (i % 500) for i in range(10000)))
            # The hub has taken enough of them once a page no longer holds them all.
            self.assertTrue(wait_for(lambda: self.hub.json("/api/trains/4800?limit=10000").get("more"), 30))
            status, _, body = self.hub.get("/api/trains/4800?limit=10000")
            self.assertEqual(status, 200)
            self.assertLessEqual(len(body), (1 << 20) + 4096)
            page = json.loads(body)
            self.assertTrue(page.get("more"))
            self.assertLess(len(page["telegrams"]), 10000)
            self.assertEqual(len(self.hub.json("/api/trains/4800")["telegrams"]), 100)  # the default limit
        finally:
            station.close()

    def test_metrics(self):
        _, _, body = self.hub.get("/metrics")
        values = dict(re.findall(r"^(velmaro_\S+) (\S+)$", body.decode(), re.M))
        for name in ("velmaro_board_positions", "velmaro_archive_telegrams_total", "velmaro_archive_dropped_total",
                     "velmaro_archive_bytes"):
            self.assertIn(name, values)
        self.assertGreaterEqual(int(values["velmaro_board_positions"]), 4)
        self.assertEqual(values["velmaro_archive_dropped_total"], "0")
        promtool = shutil.which("promtool")
        if promtool:
            import subprocess
            check = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class WithArchiveTest(BoardApi, unittest.TestCase):
    path = os.path.join(DATA, "api.sqlite")

    @classmethod
    def setUpClass(cls):
        os.makedirs(DATA, exist_ok=True)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(cls.path + suffix):
                os.remove(cls.path + suffix)
        cls.extra = ("--archive", cls.path)
        super().setUpClass()

    def test_archive_counts(self):
        def archived():
            _, _, body = self.hub.get("/metrics")
            return int(re.search(r"(?m)^velmaro_archive_telegrams_total (\d+)$", body.decode()).group(1))
        self.assertTrue(wait_for(lambda: archived() >= 5))
        _, _, body = self.hub.get("/metrics")
        self.assertGreater(int(re.search(r"(?m)^velmaro_archive_bytes (\d+)$", body.decode()).group(1)), 0)


class WithoutArchiveTest(BoardApi, unittest.TestCase):
    extra = ("--archive", "off")


class RestartTest(unittest.TestCase):
    def test_board_comes_back_stale(self):
        path = os.path.join(DATA, "restart.sqlite")
        os.makedirs(DATA, exist_ok=True)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
        hub = Hub(BINARY, extra=("--archive", path))
        try:
            c = Client(PORT_NEU)
            c.send(b"ZLV:4210  4711420100\r\nZLV:4210  4712430100\r\n")
            self.assertTrue(wait_for(lambda: len(positions(hub)) == 2))
            c.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()
        hub = Hub(BINARY, extra=("--archive", path))
        try:
            board = positions(hub)
            self.assertEqual({a: (p["train"], p["stale"]) for a, p in board.items()},
                             {"420100": ("  4711", True), "430100": ("  4712", True)})
            self.assertEqual(len(hub.json("/api/trains/4711")["telegrams"]), 1)
            c = Client(PORT_NEU)
            c.send(b"ZLV:4210  4713420100\r\n")
            self.assertTrue(wait_for(lambda: positions(hub)["420100"]["train"] == "  4713"))
            self.assertFalse(positions(hub)["420100"]["stale"])
            self.assertTrue(positions(hub)["430100"]["stale"])
            c.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()


class LiveBoardTest(unittest.TestCase):
    """The live stream's board message, read with a minimal WebSocket client."""

    def test_board_changes_on_the_live_stream(self):
        hub = Hub(BINARY, extra=("--archive", "off"))
        try:
            ws = _WebSocket(hub.http)
            ws.recv()  # the first status and clients
            c = Client(PORT_NEU)
            c.send(b"ZLV:4210  4711420100\r\n")
            deadline = time.time() + 5
            changes = None
            while time.time() < deadline and changes is None:
                for m in json.loads(ws.recv()):
                    if m.get("type") == "board":
                        changes = m["changes"]
            self.assertIsNotNone(changes)
            self.assertEqual([(p["address"], p["train"]) for p in changes], [("420100", "  4711")])
            c.close()
            ws.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()


class ZlvTest(unittest.TestCase):
    """zlv board and zlv history read the real hub's console."""

    def zlv(self, *args, timeout=10):
        import subprocess
        return subprocess.run([ZLV, *args], capture_output=True, text=True, timeout=timeout)

    def test_board_and_history(self):
        hub = Hub(BINARY, http="127.0.0.1:50182", extra=("--archive", "off"))
        try:
            c = Client(PORT_NEU)
            c.send(b"ID:DTN,<b>x</b>\r\nZLV:4210  4711420100\r\nZLV:4210  4711430100\r\nZLV:4251  4712430200\r\n")
            self.assertTrue(wait_for(lambda: len(positions(hub)) == 3))
            r = self.zlv("board", "--http", "127.0.0.1:50182")
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0].split(), ["ADDRESS", "TRAIN", "OFFER", "PREVIEW", "CHANGED", "TYPE", "BY"])
            self.assertEqual([l.split()[0] for l in lines[1:4]], ["420100", "430100", "430200"])
            self.assertEqual(lines[2].split()[1], "4711")
            self.assertIn("DTN", lines[2])
            self.assertEqual(lines[-1], "3 positions")
            r = self.zlv("board", "--http", "127.0.0.1:50182", "--json")
            self.assertEqual(len(json.loads(r.stdout)["positions"]), 3)

            r = self.zlv("history", "--http", "127.0.0.1:50182", "4711")
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [l.split(" ", 5) for l in r.stdout.splitlines()]
            self.assertEqual([(row[1], row[2], row[4]) for row in rows], [("420100", "10", "DTN"), ("430100", "10", "DTN")])
            self.assertEqual(rows[1][5], "ZLV:4210  4711430100")
            self.assertRegex(rows[0][0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            future = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
            r = self.zlv("history", "--http", "127.0.0.1:50182", "--since", future, "4711")
            self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
            r = self.zlv("history", "--http", "127.0.0.1:50182", "--since", "yesterday", "4711")
            self.assertEqual(r.returncode, 3)
            self.assertIn("from: not a time", r.stderr)

            # --watch prints the board again when a telegram changes it.
            import subprocess
            w = subprocess.Popen([ZLV, "board", "--watch", "--http", "127.0.0.1:50182"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            try:
                first = [w.stdout.readline() for _ in range(5)]
                self.assertEqual(first[-1].strip(), "3 positions")
                c.send(b"ZLV:4210  4713440100\r\n")
                again = [w.stdout.readline() for _ in range(7)]
                self.assertEqual(again[0], "\n")
                self.assertEqual(again[-1].strip(), "4 positions")
            finally:
                w.terminate()
                self.assertEqual(w.wait(5), 0)
                w.stdout.close()
                w.stderr.close()
            c.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()

    def test_no_console_is_a_clear_failure(self):
        for args in (("board",), ("board", "--watch"), ("history", "4711")):
            with self.subTest(args=args):
                r = self.zlv(*args, "--http", "127.0.0.1:50189")
                self.assertEqual(r.returncode, 3)
                self.assertIn("cannot reach the hub's console at http://127.0.0.1:50189/", r.stderr)


class _WebSocket:
    def __init__(self, http):
        import base64
        host, port = http.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), 5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /api/live HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (http, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101"), head

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            payload = self._read(n)
            if b0 & 0x0F in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()
            # pings and the like: not answered, the test is short

    def close(self):
        self.sock.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
