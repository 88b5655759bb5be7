# SPDX-License-Identifier: GPL-3.0-or-later
# The console's Board view in a real browser (headless chromium through
# selenium) against the real `velmaro --headless`: a telegram changes a board
# cell within 1 s, a search finds a train and shows its history, a hostile
# client name stays text. Run inside tools/netns-run.
import os
import sys
import time
import unittest

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"

sys.path.insert(0, os.path.dirname(__file__))
from browser_test import browser  # noqa: E402  (after the arguments: it reads its own)
from hubproc import Client, Hub, PORT_NEU, wait_for  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
EVIL = "<img src=x onerror=alert(1)>"


class BoardBrowserTest(unittest.TestCase):
    def test_board_in_chromium(self):
        hub = Hub(BINARY, extra=("--archive", "off"))
        evil = Client(PORT_NEU)
        evil.send(b"ID:" + EVIL.encode() + b"," + EVIL.encode() + b"\r\n")
        evil.send(b"ZLV:4210  4711420100\r\nZLV:4210  4711420200\r\nZLV:4251  4712430100\r\n")
        wait_for(lambda: len(hub.json("/api/board")["positions"]) == 3)
        driver = browser()
        try:
            driver.get(hub.base + "/")
            cell = lambda a: driver.find_element(By.CSS_SELECTOR, '.board-cell[data-address="%s"]' % a)  # noqa: E731
            self.assertTrue(wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, ".board-cell"), 5))
            self.assertEqual(cell("420200").find_element(By.CLASS_NAME, "train").text, "4711")
            self.assertEqual(cell("420100").find_element(By.CLASS_NAME, "train").text, "")  # moved on
            self.assertIn("4712", cell("430100").text)
            lines = [e.get_attribute("data-line") for e in driver.find_elements(By.CSS_SELECTOR, ".board-line")]
            self.assertEqual(lines, ["42", "43"])
            # The last change on hover, the hostile name in it as text.
            title = cell("420200").get_attribute("title")
            self.assertIn("type 10", title)
            self.assertIn(EVIL, title)

            # A telegram changes a cell within 1 s, highlighted.
            wait_for(lambda: driver.find_element(By.ID, "conn").text == "live", 5)
            t0 = time.time()
            evil.send(b"ZLV:4210  4713420100\r\n")
            train = lambda: cell("420100").find_element(By.CLASS_NAME, "train").text  # noqa: E731
            self.assertTrue(wait_for(lambda: train() == "4713", 1), train())
            self.assertLess(time.time() - t0, 1.0)
            self.assertIn("changed", cell("420100").get_attribute("class"))

            # The search finds the train on the board and shows its history, newest first.
            box = driver.find_element(By.ID, "board-search")
            box.send_keys("4711\n")
            rows = lambda: driver.find_elements(By.CSS_SELECTOR, "#board-history li")  # noqa: E731
            self.assertTrue(wait_for(lambda: len(rows()) == 2, 3), [r.text for r in rows()])
            self.assertIn("found", cell("420200").get_attribute("class"))
            self.assertIn("420200", driver.find_element(By.ID, "board-found").text)
            first = rows()[0]
            self.assertEqual(first.find_element(By.CLASS_NAME, "position").text, "420200")
            self.assertTrue(first.find_element(By.CLASS_NAME, "type").text.startswith("10"))
            self.assertIn(EVIL, first.find_element(By.CLASS_NAME, "sender").text)
            self.assertEqual(rows()[1].find_element(By.CLASS_NAME, "position").text, "420100")

            # A bad number is told, as text.
            box.clear()
            box.send_keys("47<1\n")
            self.assertTrue(wait_for(lambda: "history not loaded" in driver.find_element(By.ID, "board-history").text, 3))

            # Nothing was made of the hostile name.
            self.assertEqual(driver.execute_script("return document.querySelectorAll('img').length"), 0)
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, ".board-cell span *"), [])
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#board-history span *"), [])
        finally:
            driver.quit()
            evil.close()
            hub.stop()
            hub.proc.stderr.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
