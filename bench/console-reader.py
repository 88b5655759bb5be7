# SPDX-License-Identifier: GPL-3.0-or-later
# A browser's worth of the live console for the benchmark: opens /api/live
# and reads every frame as fast as it comes, for `seconds`; prints the bytes
# and frames it got.
import base64
import os
import socket
import sys
import time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
deadline = time.time() + 10
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), 5)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.05)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
got = 0
end = time.time() + seconds
s.settimeout(0.5)
while time.time() < end:
    try:
        chunk = s.recv(1 << 20)
    except socket.timeout:
        continue
    if not chunk:
        break
    got += len(chunk)
print("console_bytes=%d console_mb_s=%.1f" % (got, got / seconds / 1e6))
