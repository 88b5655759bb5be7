# SPDX-License-Identifier: GPL-3.0-or-later
# The console's HTTP API against the real `velmaro --headless`, after a known
# sequence of clients and telegrams. Run inside tools/netns-run.
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Client, Hub, PORT_ALT, PORT_NEU, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?([+-]\d\d:\d\d|Z)$")


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hub = Hub(BINARY)
        cls.neu = Client(PORT_NEU)
        cls.alt = Client(PORT_ALT)
        wait_for(lambda: len(cls.hub.json("/api/clients")) == 2)
        cls.neu.send(b"ID:DTN,Devezu\xe4\r\n")
        for n in range(3):
            cls.neu.send(b"ZLV:0101  471%d420100\r\n" % n)
        cls.alt_got = cls.alt.read_until(3)
        cls.alt.send(b"0101  4720420100    ")
        cls.neu_got = cls.neu.read_until(1)
        assert cls.neu_got == [b"ZLV:0101  4720420100    "], cls.neu_got
        wait_for(lambda: cls.hub.json("/api/status")["telegrams_in"] == 4)

    @classmethod
    def tearDownClass(cls):
        cls.neu.close()
        cls.alt.close()
        cls.hub.stop()
        cls.hub.proc.stderr.close()

    def test_status(self):
        s = self.hub.json("/api/status")
        self.assertEqual(s["version"], self.hub.json("/api/status")["version"])
        self.assertRegex(s["version"], r"^\d+\.\d+\.\d+")
        self.assertRegex(s["started"], ISO)
        self.assertGreaterEqual(s["uptime_s"], 0)
        self.assertEqual(s["clients"], {"old": 1, "new": 1})
        self.assertIn("hubs", s["watch"])
        self.assertIsInstance(s["watch"]["addresses"], list)
        self.assertEqual(s["telegrams_in"], 4)  # the ID line is no telegram
        self.assertEqual(s["deliveries_out"], 4)
        self.assertEqual(s["bytes_in"], len(b"ID:DTN,Devezu\xe4\r\n") + 3 * 22 + 20)
        self.assertEqual(s["bytes_out"], 3 * 22 + len(b"ZLV:0101  4720420100    \r\n"))
        self.assertEqual(s["slow_consumer_cuts"], 0)
        self.assertIsInstance(s["rate_in"], (int, float))
        self.assertGreaterEqual(s["log_lines"], 7)
        self.assertEqual(s["role"], "active")  # a hub without --standby

    def test_clients(self):
        self.assertEqual(self.alt_got, [b"0101  471%d420100    " % n for n in range(3)])
        cs = self.hub.json("/api/clients")
        self.assertEqual(sorted(c["format"] for c in cs), ["new", "old"])
        neu, alt = sorted(cs, key=lambda c: c["format"])
        for c in cs:
            self.assertEqual(c["address"], "127.0.0.1")
            self.assertRegex(c["connected_since"], ISO)
            self.assertEqual(c["queued_bytes"], 0)
        self.assertEqual((neu["short_name"], neu["long_name"]), ("DTN", "Devezu\u00e4"))
        self.assertEqual(neu["line_end"], "CR LF ")
        self.assertEqual((neu["telegrams_in"], neu["telegrams_out"]), (4, 1))
        self.assertEqual((alt["telegrams_in"], alt["telegrams_out"]), (1, 3))
        self.assertEqual(alt["bytes_out"], 3 * 22)
        self.assertEqual(neu["bytes_out"], 26)
        self.assertEqual(neu["port"], self.neu.sock.getsockname()[1])

    def test_log_after_limit(self):
        all_ = self.hub.json("/api/log?after=0&limit=100000")
        lines = all_["lines"]
        seqs = [l["seq"] for l in lines]
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))
        self.assertEqual(all_["next"], seqs[-1])
        self.assertTrue(any("Devezu\u00e4" in l["text"] for l in lines))
        self.assertTrue(any("ZLV:0101  4712420100" in l["text"] for l in lines))
        for l in lines:
            self.assertRegex(l["time"], ISO)
        page = self.hub.json("/api/log?after=2&limit=3")
        self.assertEqual([l["seq"] for l in page["lines"]], [3, 4, 5])
        self.assertEqual(page["next"], 5)
        self.assertEqual(page["lines"], lines[2:5])
        end = self.hub.json("/api/log?after=%d" % all_["next"])
        self.assertEqual(end["lines"], [])
        self.assertEqual(end["next"], all_["next"])
        self.assertEqual(self.hub.get("/api/log?after=x")[0], 400)

    def test_log_search(self):
        from urllib.parse import quote
        all_ = self.hub.json("/api/log?after=0&limit=100000")["lines"]
        neu_key = next(l["text"] for l in all_ if "4711420100" in l["text"]).split("|")[0]

        def texts(query, after=0, limit=1000):
            j = self.hub.json("/api/log?%s&after=%d&limit=%d" % (query, after, limit))
            return [l["text"] for l in j["lines"]], j["next"]

        cases = [
            # (query, what every hit holds, how many hits)
            ("q=zlv%3A0101", lambda t: "ZLV:0101" in t, 3),
            ("q=" + quote("DEVEZUÄ"), lambda t: "Devezuä" in t, 4),  # folded, umlaut included
            ("client=" + quote(neu_key), lambda t: neu_key in t, 5),  # connect, three telegrams, the ID
            ("client=dtn", lambda t: neu_key in t, 5),  # by its short name
            ("train=4711", lambda t: "  4711420100" in t, 1),
            ("train=004711", lambda t: "  4711420100" in t, 1),
            ("address=420100&q=4720", lambda t: "4720420100" in t, 1),
            ("q=no-such-text", lambda t: False, 0),
        ]
        for query, holds, count in cases:
            got, nxt = texts(query)
            self.assertEqual(len(got), count, (query, got))
            self.assertTrue(all(holds(t) for t in got), (query, got))
            self.assertGreaterEqual(nxt, all_[-1]["seq"], query)  # the whole ring was looked at
        # Paging: one hit a page, each page going on from the last line looked at.
        seen, after = [], 0
        for _ in range(5):
            got, after = texts("q=zlv", after, 1)
            seen += got
        self.assertEqual(len(seen), 3, seen)
        self.assertEqual(self.hub.get("/api/log?q=" + "x" * 300)[0], 400)

    def test_idle_time(self):
        clients = self.hub.json("/api/clients")
        for c in clients:
            self.assertIsInstance(c["idle_s"], (int, float))
            self.assertGreaterEqual(c["idle_s"], 0)
        self.assertTrue(wait_for(lambda: min(c["idle_s"] for c in self.hub.json("/api/clients")) >= 1.0, 5))

    def test_rates_and_status_of_the_live_stream(self):
        wait_for(lambda: len(self.hub.json("/api/rates")["rates"]) >= 2, 5)
        r = self.hub.json("/api/rates")
        self.assertEqual(r["interval_s"], 1)
        self.assertRegex(r["last"], ISO)
        self.assertLessEqual(len(r["rates"]), 300)
        self.assertTrue(all(isinstance(x, (int, float)) and x >= 0 for x in r["rates"]))
        s = self.hub.json("/api/status")
        self.assertEqual(s["browsers"], 0)
        self.assertEqual(s["max_browsers"], 64)

    def test_metrics(self):
        status, headers, body = self.hub.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain"))
        text = body.decode()
        values = dict(re.findall(r"^(velmaro_\S+) (\S+)$", text, re.M))
        self.assertEqual(values["velmaro_telegrams_in_total"], "4")
        self.assertEqual(values["velmaro_deliveries_out_total"], "4")
        self.assertEqual(values['velmaro_lines_in_total{key="ID"}'], "1")
        self.assertEqual(values['velmaro_lines_in_total{key="PING"}'], "0")
        self.assertEqual(values['velmaro_lines_in_total{key="other"}'], "0")
        self.assertEqual(values['velmaro_lines_out_total{key="PONG"}'], "0")
        self.assertEqual(values['velmaro_clients{format="old"}'], "1")
        self.assertEqual(values['velmaro_clients{format="new"}'], "1")
        self.assertEqual(values["velmaro_slow_consumer_cuts_total"], "0")
        self.assertIn("velmaro_bytes_in_total", values)
        self.assertIn("velmaro_bytes_out_total", values)
        self.assertRegex(text, r'(?m)^velmaro_build_info\{version="[^"]+"\} 1$')
        for name in re.findall(r"(?m)^# TYPE (\S+) counter$", text):
            self.assertTrue(name.endswith("_total"), name)

    def test_metrics_pass_promtool(self):
        promtool = shutil.which("promtool")
        if not promtool:
            self.skipTest("promtool is not installed (Debian's prometheus)")
        status, _, body = self.hub.get("/metrics")
        self.assertEqual(status, 200)
        check = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_healthz(self):
        status, headers, body = self.hub.get("/healthz")
        self.assertEqual((status, json.loads(body)), (200, {"status": "ok"}))
        self.assertTrue(headers["Content-Type"].startswith("application/json"))

    def test_page_and_errors(self):
        table = [("/", 200, "text/html"), ("/console.js", 200, "text/javascript"),
                 ("/console.css", 200, "text/css"), ("/nothing", 404, None), ("/api/statusx", 404, None)]
        for path, code, ctype in table:
            with self.subTest(path=path):
                status, headers, _ = self.hub.get(path)
                self.assertEqual(status, code)
                if ctype:
                    self.assertTrue(headers["Content-Type"].startswith(ctype))
                    self.assertEqual(headers["Content-Security-Policy"], "default-src 'self'")
        for method in ("POST", "PUT", "DELETE"):
            for path in ("/api/status", "/nothing"):
                with self.subTest(method=method, path=path):
                    self.assertEqual(self.hub.get(path, method)[0], 405)


class PortTakenTest(unittest.TestCase):
    def test_hub_runs_on_without_console(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 50181))
        blocker.listen()
        hub = None
        try:
            hub = Hub.__new__(Hub)
            import subprocess
            hub.proc = subprocess.Popen([BINARY, "--headless", "--http", "127.0.0.1:50181"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            a = wait_for(lambda: _connects(PORT_NEU))
            self.assertTrue(a)
            b = Client(PORT_ALT)
            n = Client(PORT_NEU)
            wait_for(lambda: False, 0.3)
            n.send(b"ZLV:0101  4711420100\r\n")
            self.assertEqual(b.read_until(1), [b"0101  4711420100    "])
            self.assertIsNone(hub.proc.poll())
            b.close()
            n.close()
        finally:
            err = Hub.stop(hub)
            hub.proc.stderr.close()
            blocker.close()
        http_lines = [l for l in err.splitlines() if "http" in l]
        self.assertEqual(len(http_lines), 1, err)
        self.assertTrue(http_lines[0].startswith("QJ-Server-KT: http: "), err)


class OpenToTheNetworkTest(unittest.TestCase):
    def run_hub(self, *extra):
        proc = subprocess.Popen([BINARY, "--headless", "--http", "0.0.0.0:50181", *extra],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_for(lambda: _connects(PORT_NEU), 10))
            time.sleep(0.3)
            return _connects(50181)
        finally:
            proc.terminate()
            proc.wait(5)
            self.err = proc.stderr.read().decode()
            proc.stderr.close()

    def test_no_console_outside_loopback_without_a_token(self):
        self.assertFalse(self.run_hub())
        self.assertIn("QJ-Server-KT: http: the console on 0.0.0.0:50181 would be open to the network without a "
                      "login: give --http-token-file FILE (mode 0600), or --http-insecure to serve it so", self.err)
        self.assertTrue(self.run_hub("--http-insecure"))
        self.assertNotIn("QJ-Server-KT: http:", self.err)


class StandbyHealthTest(unittest.TestCase):
    def test_a_silent_spare_is_healthy_standby(self):
        hub = Hub(BINARY, extra=("--standby",))
        try:
            # Alone it takes over after two watch cycles; until then it is a healthy spare.
            status, _, body = hub.get("/healthz")
            self.assertEqual((status, json.loads(body)), (200, {"status": "standby"}))
            self.assertTrue(wait_for(lambda: json.loads(hub.get("/healthz")[2]) == {"status": "ok"}, 10))
        finally:
            hub.stop()
            hub.proc.stderr.close()


class GermanLocaleTest(unittest.TestCase):
    """Operators run German locales: every number stays a JSON and Prometheus number."""

    def test_numbers_under_de_DE(self):
        locales = os.environ.get("ZLV_TEST_LOCPATH")
        if not locales:
            self.skipTest("no test locale was built (localedef missing)")
        env = dict(os.environ, LOCPATH=locales, LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
        probe = subprocess.run([sys.executable, "-c", "import locale; locale.setlocale(locale.LC_ALL, ''); "
                                "print(locale.localeconv()['decimal_point'])"],
                               env=env, capture_output=True, text=True)
        self.assertEqual(probe.stdout.strip(), ",", "the test locale is not in effect: " + probe.stderr)
        hub = Hub(BINARY, env=env)
        station = Client(PORT_NEU)
        try:
            # Telegrams over more than one rate sample, so the rate has decimals to show.
            for _ in range(15):
                station.send(b"ZLV:0101  4711420100\r\n" * 7)
                time.sleep(0.1)
            self.assertTrue(wait_for(lambda: hub.json("/api/status")["rate_in"] > 0, 5))
            status, _, body = hub.get("/api/status")
            self.assertEqual(status, 200)
            json.loads(body)
            self.assertRegex(body.decode(), r'"rate_in":\d+(\.\d+)?[,}]')
            _, _, metrics = hub.get("/metrics")
            for line in metrics.decode().splitlines():
                if not line.startswith("#"):
                    float(line.rsplit(" ", 1)[1])
            self.assertEqual(hub.json("/api/log?limit=3")["lines"][0]["seq"], 1)
        finally:
            station.close()
            hub.stop()
            hub.proc.stderr.close()


def _connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


class AlarmsTest(unittest.TestCase):
    def test_a_named_client_gone_and_a_slow_consumer_cut(self):
        hub = Hub(BINARY, extra=("--alarm-client-gone", "1"))
        try:
            def alarms():
                return {a["kind"]: a for a in hub.json("/api/alarms")["alarms"]}
            a = alarms()
            self.assertEqual(set(a), {"second_hub", "client_gone", "slow_consumer_cut", "log_drops", "archive_drops",
                                      "bridge_drops"})
            self.assertFalse(any(x["active"] for x in a.values()), a)
            self.assertIn(b'velmaro_alarm{kind="client_gone"} 0\n', hub.get("/metrics")[2])
            c = Client(PORT_NEU)
            c.send(b"ID:DTN,Devezu\r\n")
            wait_for(lambda: any(x["short_name"] == "DTN" for x in hub.json("/api/clients")))
            c.close()
            t0 = time.time()
            self.assertTrue(wait_for(lambda: alarms()["client_gone"]["active"], 5))
            self.assertGreaterEqual(time.time() - t0, 0.9)
            self.assertIn("Devezu gone for", alarms()["client_gone"]["text"])
            self.assertIn(b'velmaro_alarm{kind="client_gone"} 1\n', hub.get("/metrics")[2])
            # Back under the same name: no longer gone.
            c = Client(PORT_NEU)
            c.send(b"ID:DTN,Devezu\r\n")
            self.assertTrue(wait_for(lambda: not alarms()["client_gone"]["active"], 5))
            c.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()

    def test_the_option_is_checked(self):
        for bad in ("0", "x", "86401", "-5"):
            p = subprocess.run([BINARY, "--headless", "--alarm-client-gone", bad], capture_output=True, timeout=10)
            self.assertNotEqual(p.returncode, 0, bad)
            self.assertIn(b"--alarm-client-gone needs SECONDS", p.stderr, bad)


class ConnectionsTest(unittest.TestCase):
    def test_open_and_closed_connections_with_their_reasons(self):
        hub = Hub(BINARY)
        try:
            polite = Client(PORT_NEU)
            polite.send(b"ID:POL,Polite\r\nZLV:0101  4711420100\r\n")
            rude = Client(PORT_ALT)
            stuck = Client(PORT_NEU)
            stuck.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stuck.send(b"ID:STK,Stuck\r\n")
            sender = Client(PORT_NEU)
            wait_for(lambda: hub.json("/api/connections?state=open")["total"] == 4)
            before = hub.json("/api/connections?state=closed")["total"]  # the start-up probe
            o = hub.json("/api/connections?state=open")
            self.assertEqual(o["state"], "open")
            self.assertEqual({c["short_name"] for c in o["connections"]}, {"POL", "STK", ""})
            for c in o["connections"]:
                self.assertRegex(c["connected"], ISO)
                self.assertEqual(c["key"], "%s:%d" % (c["address"], c["port"]))
            wait_for(lambda: hub.json("/api/status")["telegrams_in"] == 3)
            polite.close()
            rude.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            rude.close()  # a reset
            # The stuck one never reads: cut off past 32 MiB waiting.
            line = b"ZLV:" + b"x" * 250 + b"\r\n"
            deadline = time.time() + 60
            while time.time() < deadline and hub.json("/api/status")["slow_consumer_cuts"] == 0:
                sender.send(line * 4096)
            self.assertTrue(wait_for(lambda: hub.json("/api/connections?state=closed")["total"] == before + 3, 5),
                            hub.json("/api/connections?state=closed"))
            closed = hub.json("/api/connections?state=closed")
            self.assertEqual(closed["state"], "closed")
            by = {c["reason"]: c for c in closed["connections"][:3]}
            self.assertEqual(set(by), {"closed_by_client", "reset", "slow_consumer"}, closed)
            self.assertEqual(by["closed_by_client"]["short_name"], "POL")
            self.assertEqual(by["closed_by_client"]["telegrams_in"], 2)
            self.assertEqual(by["closed_by_client"]["bytes_in"], len(b"ID:POL,Polite\r\nZLV:0101  4711420100\r\n"))
            self.assertEqual(by["reset"]["format"], "old")
            self.assertEqual(by["slow_consumer"]["long_name"], "Stuck")
            self.assertGreater(by["slow_consumer"]["cut_at_bytes"], 32 * 1024 * 1024 - 300)
            self.assertNotIn("cut_at_bytes", by["reset"])
            self.assertTrue(wait_for(lambda: {a["kind"]: a for a in hub.json("/api/alarms")["alarms"]}
                                     ["slow_consumer_cut"]["active"], 3))
            self.assertIn(b'velmaro_alarm{kind="slow_consumer_cut"} 1\n', hub.get("/metrics")[2])
            for c in closed["connections"]:
                self.assertRegex(c["closed"], ISO)
                self.assertGreaterEqual(c["duration_s"], 0)
            # Newest first, and bounded.
            self.assertEqual(len(hub.json("/api/connections?state=closed&limit=1")["connections"]), 1)
            # One peer's own: what a bridge asks about its connection.
            pol = by["closed_by_client"]
            mine = hub.json("/api/connections?state=closed&peer=%s:%d" % (pol["address"], pol["port"]))
            self.assertEqual([c["short_name"] for c in mine["connections"]], ["POL"])
            self.assertEqual(mine["total"], closed["total"])
            s = sender.sock.getsockname()
            self.assertEqual([c["port"] for c in hub.json("/api/connections?state=open&peer=%s:%d" % s)["connections"]],
                             [s[1]])
            self.assertEqual(hub.json("/api/connections?state=open&peer=127.0.0.1:1")["connections"], [])
            for bad in ("x", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:8x", "<a>:80", ":80"):
                self.assertEqual(hub.get("/api/connections?state=open&peer=" + bad)[0], 400, bad)
            self.assertEqual(hub.get("/api/connections?state=nope")[0], 400)
            self.assertEqual(hub.get("/api/connections?limit=x")[0], 400)
            stuck.close()
            sender.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()


def _post(port, path, body, headers=None, host="127.0.0.1", raw=None):
    """One request on a connection of its own; (status, headers, body). `raw`: the bytes as they go."""
    import http.client
    if raw is not None:
        sock = socket.create_connection((host, port), 5)
        sock.sendall(raw)
        sock.settimeout(5)
        data = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                if b"\r\n\r\n" in data:
                    break
        except (socket.timeout, ConnectionResetError):
            pass
        sock.close()
        return int(data.split(b" ", 2)[1]) if data else 0, None, data
    c = http.client.HTTPConnection(host, port, timeout=5)
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    h = {k: v for k, v in h.items() if v is not None}
    c.request("POST", path, body=body, headers=h)
    r = c.getresponse()
    out = (r.status, r.headers, r.read())
    c.close()
    return out


def _alarms(hub):
    return {a["kind"]: a for a in hub.json("/api/alarms")["alarms"]}


class DropAlarmsTest(unittest.TestCase):
    def test_archive_drops_raise_an_alarm(self):
        # An archive that cannot be opened gives up every telegram, and counts it.
        hub = Hub(BINARY, extra=("--archive", "/nonexistent-folder/velmaro/archive.sqlite"))
        try:
            self.assertFalse(_alarms(hub)["archive_drops"]["active"])
            a, b = Client(PORT_NEU), Client(PORT_NEU)
            wait_for(lambda: len(hub.json("/api/clients")) == 2)
            a.send(b"ZLV:0101  4711420100\r\n" * 3)
            self.assertEqual(len(b.read_until(3)), 3)
            self.assertTrue(wait_for(lambda: _alarms(hub)["archive_drops"]["active"], 5), _alarms(hub))
            self.assertRegex(_alarms(hub)["archive_drops"]["text"],
                             r"^the archive dropped telegrams \d+ s ago \(\d+ in all\)$")
            self.assertIn(b'velmaro_alarm{kind="archive_drops"} 1\n', hub.get("/metrics")[2])
            a.close()
            b.close()
        finally:
            hub.stop()
            hub.proc.stderr.close()

    def test_bridge_reports_raise_an_alarm_and_are_checked(self):
        hub = Hub(BINARY, http="127.0.0.1:50182")
        port = 50182
        try:
            report = lambda site, n: json.dumps({"site": site, "dropped": n}).encode()  # noqa: E731
            self.assertEqual(_post(port, "/api/bridge", report("nord", 0))[0], 204)
            time.sleep(0.3)
            self.assertFalse(_alarms(hub)["bridge_drops"]["active"])
            # Once a second per site.
            self.assertEqual(_post(port, "/api/bridge", report("nord", 5))[0], 429)
            time.sleep(1.1)
            self.assertEqual(_post(port, "/api/bridge", report("nord", 12))[0], 204)
            self.assertTrue(wait_for(lambda: _alarms(hub)["bridge_drops"]["active"], 3))
            self.assertEqual(_alarms(hub)["bridge_drops"]["text"], "bridge nord dropped 12")
            self.assertIn(b'velmaro_alarm{kind="bridge_drops"} 1\n', hub.get("/metrics")[2])
            self.assertEqual(_post(port, "/api/bridge", report("sued-2", 3))[0], 204)
            self.assertTrue(wait_for(lambda: _alarms(hub)["bridge_drops"]["text"]
                                     == "bridge nord dropped 12, bridge sued-2 dropped 3", 3),
                            _alarms(hub))

            # What a report may be: anything else is refused before it counts.
            bad = [b"", b"not json", b"[1,2]", b'{"site":"x"}', b'{"dropped":1}',
                   report("<script>", 1), report("a" * 65, 1), report("", 1), report("b\u00e4r", 1),
                   report("ost", -1), report("ost", "7"), report("ost", 1.5), report("ost", 2 ** 53),
                   b'{"site":1,"dropped":1}']
            for body in bad:
                with self.subTest(body=body):
                    status, _, answer = _post(port, "/api/bridge", body)
                    self.assertEqual(status, 400, answer)
                    self.assertIn(b'"error"', answer)
            self.assertEqual(_post(port, "/api/bridge", report("ost", 1), {"Content-Type": "text/plain"})[0], 415)
            self.assertEqual(_post(port, "/api/bridge", report("ost", 1), {"Content-Type": None})[0], 415)
            # A browser's post, which any page could make: refused.
            self.assertEqual(_post(port, "/api/bridge", report("ost", 1), {"Origin": "http://127.0.0.1:50182"})[0],
                             403)
            # The body: stated, and at most 1 KiB, or never read.
            big = b'{"site":"ost","dropped":1,"pad":"' + b"x" * 2000 + b'"}'
            self.assertEqual(_post(port, "/api/bridge", big)[0], 413)
            chunked = (b"POST /api/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
            self.assertEqual(_post(port, "/api/bridge", None, raw=chunked)[0], 411)
            unstated = b"POST /api/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n"
            self.assertEqual(_post(port, "/api/bridge", None, raw=unstated)[0], 411)
            status, headers, _ = hub.get("/api/bridge")
            self.assertEqual((status, headers["Allow"]), (405, "POST"))
            self.assertEqual(hub.get("/api/status", "POST")[0], 405)
            # A body that never comes whole: the connection goes within the header's time.
            slow = socket.create_connection(("127.0.0.1", port), 5)
            slow.sendall(b"POST /api/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 100\r\n\r\n{")
            slow.settimeout(15)
            t0 = time.time()
            self.assertEqual(slow.recv(100), b"")
            self.assertLess(time.time() - t0, 12)
            slow.close()

            # Bounded: at most 20 reports a second, at most 32 sites.
            time.sleep(1.1)
            statuses = [_post(port, "/api/bridge", report("s%d" % i, 0))[0] for i in range(40)]
            self.assertLessEqual(statuses.count(204), 20)
            self.assertEqual(set(statuses), {204, 429})
            for _ in range(3):
                time.sleep(1.1)
                statuses = [_post(port, "/api/bridge", report("t%d" % i, 0))[0] for i in range(20)]
            self.assertEqual(statuses.count(429), 20 - statuses.count(204))
            # The alarm says which sites, as text; no site beyond the bound came in.
            self.assertIn("bridge nord dropped 12", _alarms(hub)["bridge_drops"]["text"])
        finally:
            hub.stop()
            hub.proc.stderr.close()

    def test_bridge_reports_need_the_token_or_this_machine(self):
        root = tempfile.mkdtemp()
        token_file = os.path.join(root, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("bridge-test-token-77\n")
        body = json.dumps({"site": "nord", "dropped": 4}).encode()
        hub = Hub(BINARY, http="127.0.0.1:50183", extra=("--http-token-file", token_file))
        try:
            self.assertEqual(_post(50183, "/api/bridge", body)[0], 401)
            self.assertEqual(_post(50183, "/api/bridge", body, {"Authorization": "Bearer wrong"})[0], 401)
            # A browser's session is no bridge's login.
            import urllib.request
            login = urllib.request.Request("http://127.0.0.1:50183/login/session",
                                           headers={"Authorization": "Bearer bridge-test-token-77"})
            with urllib.request.urlopen(login, timeout=5) as r:
                cookie = r.headers["Set-Cookie"].split(";")[0]
            self.assertEqual(hub.get("/api/status")[0], 401)
            self.assertEqual(_post(50183, "/api/bridge", body, {"Cookie": cookie})[0], 401)
            self.assertEqual(_post(50183, "/api/bridge", body, {"Authorization": "Bearer bridge-test-token-77"})[0],
                             204)
        finally:
            err = hub.stop()
            hub.proc.stderr.close()
            shutil.rmtree(root)
        self.assertNotIn("bridge-test-token-77", err)
        # Without a token, on an address the network reaches: from this machine only.
        own = _own_address()
        hub = Hub(BINARY, http="0.0.0.0:50184", extra=("--http-insecure",))
        try:
            self.assertEqual(_post(50184, "/api/bridge", body, host=own)[0], 403)
            self.assertEqual(_post(50184, "/api/bridge", body)[0], 204)
        finally:
            hub.stop()
            hub.proc.stderr.close()


def _own_address():
    """The namespace's address outside loopback."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect(("10.231.0.254", 9))
    a = s.getsockname()[0]
    s.close()
    return a


if __name__ == "__main__":
    unittest.main(verbosity=2)
