#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A NATS server that takes the connection and then stops reading. In core
# mode the bridge writes to NATS from its event loop without blocking, so
# what the server does not take waits in the bridge: at most 4 MiB, and what
# does not fit is dropped and counted. Checks, while the hub floods the
# bridge, that the bridge's memory stays within the bound, that it says what
# it dropped, and that it still answers (it stops on SIGTERM).
# Run inside tools/netns-run:  bridge-stuck-server.sh ZLV VELMARO
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: bridge-stuck-server.sh ZLV VELMARO" >&2; exit 2; }
zlv=$1 velmaro=$2
command -v python3 >/dev/null || { echo "bridge-stuck-server: python3 is missing (tools/setup-deps)" >&2; exit 1; }
. "$(dirname "$0")/bridge-lib.sh"

# The server's side of the handshake (INFO, then PONG to the client's PING),
# then it reads nothing more; its socket's buffers fill up and stay full.
cat >"$tmp/stuck.py" <<'EOF'
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.bind(("0.0.0.0", 4222))
s.listen(4)
print("listening", flush=True)
held = []
while True:
    c, _ = s.accept()
    c.sendall(b'INFO {"server_id":"stuck","version":"2.9.10","proto":1,"headers":true,"max_payload":1048576}\r\n')
    got = b""
    while b"PING\r\n" not in got:
        more = c.recv(4096)
        if not more:
            break
        got += more
    c.sendall(b"PONG\r\n")
    held.append(c)  # never read again
EOF
python3 "$tmp/stuck.py" >"$tmp/stuck.log" 2>&1 &
pids+=($!)
waitfor 10 "$tmp/stuck.log" "listening" 1

# The hub's archive goes to the temporary folder, not the user's.
export XDG_DATA_HOME=$tmp/data HOME=$tmp
site A 71
# Under AddressSanitizer freed memory waits in its quarantine and would count as grown.
inside A env ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=0"} \
  "$zlv" bridge --nats nats://10.231.71.1:4222 --site a 2>"$tmp/bridge.err"
bridge=$!
waitfor 15 "$tmp/bridge.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge.err" "(new format)" 1
# One telegram shows the bridge that it is alone on its hub.
echo "ZLV:warm up" | nsenter -t "${holder[A]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err" || fail "zlv send"
waitfor 15 "$tmp/bridge.err" "carrying" 1

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$bridge/status"; }
before=$(rss)
# 220 MB of telegrams, some fifty times what the bridge may keep for NATS.
for round in $(seq 100); do
  seq -f "ZLV:%016.0f" 1 100000 | nsenter -t "${holder[A]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err" ||
    fail "zlv send, round $round"
done
sleep 1
after=$(rss)
kill -0 "$bridge" 2>/dev/null || fail "the bridge ended"
grown=$(((after - before) / 1024))
echo "bridge-stuck-server: the bridge grew by $grown MiB ($before -> $after KiB)"
# 4 MiB for NATS, and the reads from the hub's socket on their way (the
# allocator keeps some of that): far below what came.
[ "$grown" -le 96 ] || fail "the bridge grew by $grown MiB while its server did not read (at most 96)"
waitfor 15 "$tmp/bridge.err" "telegrams dropped on the way to NATS" 1
kill -TERM "$bridge"
end=$((SECONDS + 10))
while kill -0 "$bridge" 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "the bridge does not stop on SIGTERM"
  sleep 0.1
done
wait "$bridge"; rc=$?
[ $rc -eq 0 ] || fail "the bridge ended with $rc on SIGTERM"
echo "bridge-stuck-server: bounded, drops counted"
