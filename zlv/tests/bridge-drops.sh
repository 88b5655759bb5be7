#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# zlv bridge tells its hub what it dropped: with NATS gone, more telegrams
# come from the hub than the bridge holds for NATS; the bridge counts the
# drop on standard error and reports it to the hub's console (POST
# /api/bridge, with the console's token), which raises the alarm "bridge
# SITE dropped N". A bridge with a wrong token is refused and says so once.
# Run inside tools/netns-run:  bridge-drops.sh ZLV VELMARO
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: bridge-drops.sh ZLV VELMARO" >&2; exit 2; }
zlv=$1 velmaro=$2
command -v nats-server >/dev/null || { echo "bridge-drops: nats-server is missing (tools/setup-deps)" >&2; exit 1; }
. "$(dirname "$0")/bridge-lib.sh"

token=bridge-drops-token-5e1d
(umask 077 && echo "$token" >"$tmp/token" && echo wrong >"$tmp/wrong")
"$velmaro" --headless --archive off --http 127.0.0.1:50180 --http-token-file "$tmp/token" \
  >/dev/null 2>"$tmp/hub.err" &
pids+=($!)
nats-server -a 127.0.0.1 -p 4222 >"$tmp/nats.log" 2>&1 &
nats=$!
pids+=($nats)
waitfor 10 "$tmp/hub.err" "^velmaro " 1
alarms() { curl -s -H "Authorization: Bearer $token" http://127.0.0.1:50180/api/alarms; }
alarms | grep -q '"kind":"bridge_drops","active":false' || fail "a bridge alarm before any bridge: $(alarms)"

"$zlv" bridge 127.0.0.1 --nats 127.0.0.1:4222 --site nord --http 127.0.0.1:50180 --http-token-file "$tmp/token" \
  2>"$tmp/bridge-nord.err" &
pids+=($!)
"$zlv" bridge 127.0.0.1 --nats 127.0.0.1:4222 --site sued --http 127.0.0.1:50180 --http-token-file "$tmp/wrong" \
  2>"$tmp/bridge-sued.err" &
pids+=($!)
waitfor 10 "$tmp/bridge-nord.err" "connected to NATS" 1
# The first telegram lets a bridge know it may carry this hub.
echo "ZLV:0101  4711420100" | "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err"
sleep 2

kill "$nats"
wait "$nats" 2>/dev/null
# Far more than the 4 MiB the bridge holds for NATS while it is away.
"$zlv" send 127.0.0.1 10 4711 420100 -c 400000 --rate 1000000 >/dev/null 2>>"$tmp/send.err" || fail "zlv send"
# Whichever bridge carried dropped: the one with the token raises the alarm,
# the other one's report is refused (and said so once), and no alarm names it.
sleep 11  # a report goes out with the next count of drops, every 10 s
grep -q "dropped on the way to NATS" "$tmp/bridge-nord.err" "$tmp/bridge-sued.err" || fail "no bridge dropped"
if grep -q "dropped on the way to NATS" "$tmp/bridge-nord.err"; then
  n=$(grep -o "[0-9]* telegrams dropped on the way to NATS" "$tmp/bridge-nord.err" | head -n 1 | cut -d' ' -f1)
  end=$((SECONDS + 10))
  until alarms | grep -q "\"text\":\"bridge nord dropped $n[\",]"; do
    [ $SECONDS -lt $end ] || fail "no alarm 'bridge nord dropped $n': $(alarms)"
    sleep 0.2
  done
  curl -s -H "Authorization: Bearer $token" http://127.0.0.1:50180/metrics |
    grep -q '^velmaro_alarm{kind="bridge_drops"} 1$' || fail "no bridge_drops gauge"
fi
if grep -q "dropped on the way to NATS" "$tmp/bridge-sued.err"; then
  waitfor 10 "$tmp/bridge-sued.err" "cannot report the drops to http://127.0.0.1:50180/api/bridge: it answered HTTP 401" 1
  [ "$(grep -c "cannot report the drops" "$tmp/bridge-sued.err")" -eq 1 ] || fail "the refusal was told more than once"
  alarms | grep -q "bridge sued" && fail "a refused report raised the alarm: $(alarms)"
fi
grep -h -- "$token" "$tmp"/bridge-*.err "$tmp/hub.err" && fail "the token was written out"
echo "bridge-drops: $(alarms | grep -o '"kind":"bridge_drops"[^}]*')"
exit 0
