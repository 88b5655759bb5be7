# SPDX-License-Identifier: GPL-3.0-or-later
# The console in a real browser (headless chromium through selenium) against
# the real `velmaro --headless`; and a raw WebSocket browser that stops
# reading is dropped while the bus goes on. Run inside tools/netns-run.
import base64
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Client, Hub, PORT_ALT, PORT_NEU, wait_for  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
SHOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "console.png")
EVIL = "<img src=x onerror=alert(1)>"


def browser():
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,900", "--user-data-dir=" + tempfile.mkdtemp(prefix="console-chromium-")):
        o.add_argument(a)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)


class BrowserTest(unittest.TestCase):
    def test_console_in_chromium(self):
        hub = Hub(BINARY)
        station = Client(PORT_NEU)
        station.send(b"ID:DTN,Devezu-Vuvu-Ravoroz\r\n")
        evil = Client(PORT_NEU)
        evil.send(b"ID:" + EVIL.encode() + b"," + EVIL.encode() + b"\r\n")
        wait_for(lambda: any(c["long_name"] == EVIL for c in hub.json("/api/clients")))
        driver = browser()
        try:
            driver.get(hub.base + "/")
            rows = lambda: driver.find_element(By.ID, "client-rows").text  # noqa: E731
            self.assertTrue(wait_for(lambda: "Devezu-Vuvu-Ravoroz" in rows(), 5), rows())
            # A telegram sent after the page is live shows within 2 s.
            wait_for(lambda: driver.find_element(By.ID, "conn").text == "live", 5)
            t0 = time.time()
            station.send(b"ZLV:0101  4711420100\r\n")
            log = lambda: driver.find_element(By.ID, "log").text  # noqa: E731
            self.assertTrue(wait_for(lambda: "ZLV:0101  4711420100" in log(), 2), log())
            self.assertLess(time.time() - t0, 2.0)
            # The hostile name is text: no element was made from it, no alert.
            self.assertTrue(wait_for(lambda: EVIL in rows(), 3), rows())
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "img"), [])
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#client-rows td *"), [])
            self.assertEqual(driver.execute_script("return document.querySelectorAll('img').length"), 0)
            time.sleep(1.2)  # a status tick, so the header and the chart show
            os.makedirs(os.path.dirname(os.path.abspath(SHOT)), exist_ok=True)
            driver.save_screenshot(SHOT)
        finally:
            driver.quit()
            station.close()
            evil.close()
            hub.stop()


def ws_connect(port, path="/api/live"):
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    return s, head


class SlowBrowserTest(unittest.TestCase):
    def test_browser_that_stops_reading_is_dropped(self):
        hub = Hub(BINARY)
        try:
            s, head = ws_connect(50180)
            self.assertIn(b" 101 ", head.split(b"\r\n")[0])
            sender = Client(PORT_NEU)
            receiver = Client(PORT_ALT)
            # Connected is not yet accepted: telegrams sent before the hub has
            # taken the receiver in are not its to get.
            wait_for(lambda: hub.json("/api/status")["clients"] == {"old": 1, "new": 1})
            body = b"ZLV:0101  4711420100\r\n" * 500
            got = 0
            dropped = False
            deadline = time.time() + 40
            while time.time() < deadline and not dropped:
                sender.send(body)
                got += len(receiver.read_until(500))
                # Never read: the hub tells in its metrics when it dropped us.
                dropped = b"velmaro_console_browsers_dropped_total 1" in hub.get("/metrics")[2]
                if not dropped:
                    time.sleep(0.01)
            self.assertTrue(dropped, "the browser that stopped reading was not dropped")
            self.assertIn(b"velmaro_console_browsers 0\n", hub.get("/metrics")[2])
            # The bus went on and still does.
            sender.send(b"ZLV:0101  4799420100\r\n")
            self.assertEqual(receiver.read_until(1), [b"0101  4799420100    "])
            self.assertGreater(got, 0)
        finally:
            hub.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
