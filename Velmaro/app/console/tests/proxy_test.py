# SPDX-License-Identifier: GPL-3.0-or-later
# The console behind Debian's nginx as a TLS reverse proxy, with the example
# configuration of docs/console-api.md, in a real browser (headless chromium
# through selenium): the login, the session cookie, the live stream through
# the proxy, and the token and the host names for the API. Run inside
# tools/netns-run.
#   proxy_test.py VELMARO DOCS_FILE
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from hubproc import Client, Hub, PORT_NEU, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velmaro"
DOCS = sys.argv.pop(1) if len(sys.argv) > 1 else "docs/console-api.md"
NAME = "hub.test"
PROXY_PORT = 8443
TOKEN = "proxy-test-token-4f1c9a"


def nginx_config(root):
    """The example from the docs, for this namespace and a throw-away certificate."""
    with open(DOCS) as f:
        example = re.search(r"```nginx\n(.*?)```", f.read(), re.S).group(1)
    example = (example.replace("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % PROXY_PORT)
               .replace("hub.example.org", NAME)
               .replace("/etc/ssl/certs/%s.pem" % NAME, os.path.join(root, "cert.pem"))
               .replace("/etc/ssl/private/%s.key" % NAME, os.path.join(root, "key.pem")))
    temp = " ".join("%s_temp_path %s;" % (k, os.path.join(root, k)) for k in
                    ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    # As root of the private namespace only: nginx must not change to a user it has not.
    return ("user root root;\ndaemon off;\nmaster_process off;\nerror_log %s/error.log;\npid %s/nginx.pid;\n"
            "events { worker_connections 64; }\nhttp {\naccess_log off;\n%s\n%s}\n" %
            (root, root, temp, example))


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--ignore-certificate-errors", "--host-resolver-rules=MAP %s 127.0.0.1" % NAME,
              "--user-data-dir=" + tempfile.mkdtemp(prefix="console-proxy-chromium-")):
        o.add_argument(a)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)


def https_get(path, headers):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    req = urllib.request.Request("https://127.0.0.1:%d%s" % (PROXY_PORT, path), headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=5, context=context) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("nginx") or not shutil.which("openssl"):
            raise unittest.SkipTest("nginx or openssl is not installed")
        cls.root = tempfile.mkdtemp(prefix="console-proxy-")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", os.path.join(cls.root, "key.pem"), "-out", os.path.join(cls.root, "cert.pem"),
                        "-subj", "/CN=" + NAME, "-addext", "subjectAltName=DNS:" + NAME],
                       check=True, capture_output=True)
        token_file = os.path.join(cls.root, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(TOKEN + "\n")
        with open(os.path.join(cls.root, "nginx.conf"), "w") as f:
            f.write(nginx_config(cls.root))
        cls.hub = Hub(BINARY, extra=("--http-allow-host", NAME, "--http-token-file", token_file))
        cls.nginx = subprocess.Popen(["nginx", "-p", cls.root, "-c", os.path.join(cls.root, "nginx.conf"),
                                      "-e", os.path.join(cls.root, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", PROXY_PORT), 0.2).close()
                return True
            except OSError:
                return False
        if not wait_for(listening, 10):
            raise RuntimeError("nginx did not come up: " + cls.nginx.stderr.read().decode())

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait(5)
        cls.nginx.stderr.close()
        err = cls.hub.stop()
        cls.hub.proc.stderr.close()
        assert TOKEN not in err, "the hub logged the token"
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_api_through_the_proxy(self):
        host = {"Host": NAME}
        bearer = dict(host, Authorization="Bearer " + TOKEN)
        table = [("/api/status", host, 401), ("/api/status", bearer, 200), ("/metrics", bearer, 200),
                 ("/healthz", host, 200), ("/api/status", {"Host": "evil.test", "Authorization": "Bearer " + TOKEN},
                                           403)]
        for path, headers, code in table:
            with self.subTest(path=path, headers=headers):
                status, body = https_get(path, headers)
                self.assertEqual(status, code, body)
                self.assertNotIn(TOKEN.encode(), body)

    def test_login_and_live_log_in_chromium(self):
        station = Client(PORT_NEU)
        station.send(b"ID:DTN,Devezu-Vuvu-Ravoroz\r\n")
        driver = browser()
        from selenium.webdriver.common.by import By
        try:
            base = "https://%s:%d" % (NAME, PROXY_PORT)
            driver.get(base + "/")
            self.assertTrue(wait_for(lambda: driver.current_url == base + "/login", 5), driver.current_url)
            field = driver.find_element(By.ID, "token")
            field.send_keys("wrong")
            driver.find_element(By.CSS_SELECTOR, "#login button").click()
            self.assertTrue(wait_for(lambda: driver.find_element(By.ID, "state").text == "wrong token", 5))
            field.clear()
            field.send_keys(TOKEN)
            driver.find_element(By.CSS_SELECTOR, "#login button").click()
            self.assertTrue(wait_for(lambda: driver.current_url == base + "/", 5), driver.current_url)
            cookie = driver.get_cookie("velmaro_session")
            self.assertIsNotNone(cookie)
            self.assertTrue(cookie["httpOnly"])
            self.assertTrue(cookie["secure"])
            self.assertEqual(cookie["sameSite"], "Strict")
            self.assertEqual(driver.execute_script("return document.cookie"), "")
            self.assertTrue(wait_for(lambda: driver.find_element(By.ID, "conn").text == "live", 5))
            rows = lambda: driver.find_element(By.ID, "client-rows").text  # noqa: E731
            self.assertTrue(wait_for(lambda: "Devezu-Vuvu-Ravoroz" in rows(), 5), rows())
            station.send(b"ZLV:0101  4711420100\r\n")
            log = lambda: driver.find_element(By.ID, "log").text  # noqa: E731
            self.assertTrue(wait_for(lambda: "ZLV:0101  4711420100" in log(), 3), log())
        finally:
            driver.quit()
            station.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
