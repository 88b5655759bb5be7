# SPDX-License-Identifier: GPL-3.0-or-later
# The bus keeps its rate while the console is attacked: the benchmark's
# generator (one sender, one receiver, as fast as the hub relays) against the
# real `velmaro --headless`, in rounds without and with a mix of console
# attacks running, alternating, with a quiet round last. Each attacked round is
# set against the mean of the quiet rounds on either side of it, so that a rate
# that drifts while the hub warms up or the machine gets busier is not taken
# for the attack's cost; the median of those ratios must stay within 10 % of 1.
# The console has a thread of its own: it and the attackers share one core,
# the bus and the generator have the others, in the quiet rounds as in the
# attacked ones, so that on a machine of two cores the attackers' own CPU is
# not counted as the bus's loss. Run inside tools/netns-run.
#   rate_test.py VELMARO ZLVBENCH
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
BENCH = sys.argv.pop(1) if len(sys.argv) > 1 else "zlvbench"

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Hub  # noqa: E402
from attack_test import connect, ws_frame_head, ws_open  # noqa: E402
ROUNDS = 7
SECONDS = 2
MIN_RATIO = 0.9


def cores():
    """(console's, bus's): the last core this test may use for the console and
    its attackers, the others for the bus and the generator; None on one core."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        return None, None
    return {cpus[-1]}, set(cpus[:-1])


CONSOLE_CPUS, BUS_CPUS = cores()


def place_hub(pid):
    """The hub's console thread on the console's core, every other thread on the bus's."""
    if not CONSOLE_CPUS:
        return
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            name = f.read().strip()
        os.sched_setaffinity(int(tid), CONSOLE_CPUS if name == "console" else BUS_CPUS)


def on_bus_cores():
    if BUS_CPUS:
        os.sched_setaffinity(0, BUS_CPUS)


class Attacks:
    """Ping floods that never read their pongs, pipelined log pages never read,
    endless headers, log pages read as fast as they come, and connections up
    to the console's cap; all until stop()."""

    def __init__(self):
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=f, daemon=True)
                        for f in [self.ping_flood] * 3 + [self.pipelined] * 2 + [self.header, self.pages,
                                                                                 self.connections]]

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(10)

    def loop(self, once):
        if CONSOLE_CPUS:
            os.sched_setaffinity(0, CONSOLE_CPUS)
        while not self.stopping.is_set():
            try:
                once()
            except OSError:
                time.sleep(0.01)

    def ping_flood(self):
        burst = (ws_frame_head(9, 125) + b"p" * 125) * 256

        def once():
            s = ws_open(rcvbuf=4096)
            s.settimeout(0.1)
            try:
                while not self.stopping.is_set():
                    try:
                        s.sendall(burst)
                    except socket.timeout:
                        pass
            finally:
                s.close()
        self.loop(once)

    def pipelined(self):
        def once():
            s = connect(rcvbuf=4096)
            s.settimeout(0.1)
            try:
                s.sendall(b"GET /api/log?after=0&limit=100000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 40)
            except socket.timeout:
                pass
            self.stopping.wait(1)
            s.close()
        self.loop(once)

    def header(self):
        def once():
            s = connect()
            s.sendall(b"GET / HTTP/1.1\r\nX-Big: ")
            while not self.stopping.is_set():
                s.sendall(b"a" * 65536)
        self.loop(once)

    def pages(self):
        def once():
            s = connect()
            s.sendall(b"GET /api/log?after=0&limit=100000 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            while s.recv(1 << 20):
                pass
            s.close()
        self.loop(once)

    def connections(self):
        held = []

        def once():
            if len(held) < 200:
                held.append(connect())
            else:
                held.pop(0).close()
        self.loop(once)
        for s in held:
            s.close()


class RateTest(unittest.TestCase):
    def test_bus_rate_while_console_is_attacked(self):
        hub = Hub(BINARY)
        place_hub(hub.proc.pid)
        rates = {"quiet": [], "attacked": []}
        try:
            for run in range(ROUNDS + 1):
                for config in ("quiet", "attacked") if run < ROUNDS else ("quiet",):
                    attacks = Attacks() if config == "attacked" else None
                    if attacks:
                        attacks.start()
                        time.sleep(0.5)
                    out = subprocess.run([BENCH, "run", "--server", "hub", "--pid", str(hub.proc.pid),
                                          "--receivers", "1", "--seconds", str(SECONDS), "--config", config,
                                          "--run", str(run)], capture_output=True, text=True, timeout=60,
                                         preexec_fn=on_bus_cores)
                    if attacks:
                        attacks.stop()
                    fields = dict(kv.split("=", 1) for kv in out.stdout.split() if "=" in kv)
                    self.assertIn("rate", fields, out.stdout + out.stderr)
                    self.assertEqual(fields["loss"], "0")
                    rates[config].append(float(fields["rate"]))
                    print("%-8s run %d  %12.0f telegrams/s  hub rss %s kB" %
                          (config, run, rates[config][-1], fields.get("rssend_kb")), file=sys.stderr)
            self.assertIsNone(hub.proc.poll())
        finally:
            hub.stop()
            hub.proc.stderr.close()
        quiet = rates["quiet"]
        ratios = [attacked / ((quiet[i] + quiet[i + 1]) / 2) for i, attacked in enumerate(rates["attacked"])]
        ratio = statistics.median(ratios)
        print("under attack / quiet rounds on either side: %s, median %.3f" %
              (" ".join("%.3f" % r for r in ratios), ratio), file=sys.stderr)
        self.assertGreaterEqual(ratio, MIN_RATIO)


if __name__ == "__main__":
    unittest.main(verbosity=2)
