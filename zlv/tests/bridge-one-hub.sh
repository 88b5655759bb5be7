#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two and three zlv bridge processes on one hub. A hub takes one bridge; a
# second one (started on the wrong network, say) would carry every telegram
# twice and echo the first one's for ever. Site A (a namespace with its hub)
# gets the bridges of each case, site B one bridge; one NATS server runs here.
# Checks for each case that the surplus bridges stop with exit 3 and a clear
# message, and that every client gets every telegram exactly once, in order.
# Run inside tools/netns-run:  bridge-one-hub.sh ZLV VELMARO [core|jetstream]
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: bridge-one-hub.sh ZLV VELMARO [core|jetstream]" >&2; exit 2; }
zlv=$1 velmaro=$2 mode=${3:-core}
command -v nats-server >/dev/null || { echo "bridge-one-hub: nats-server is missing (tools/setup-deps)" >&2; exit 1; }
. "$(dirname "$0")/bridge-lib.sh"
js=()
[ "$mode" = jetstream ] && js=(--jetstream)
nats-server -a 0.0.0.0 -p 4222 ${js:+-js -sd "$tmp/js"} >"$tmp/nats.log" 2>&1 &
pids+=($!)

site A 61
site B 62
declare -A bpid
bridge() {
  local name=$1 hub=$2 n=1; shift 2
  [ "$hub" = B ] && n=2
  nsenter -t "${holder[$hub]}" -n "$zlv" bridge --nats "nats://10.231.6$n.1:4222" "${js[@]}" "$@" 2>"$tmp/bridge-$name.err" &
  bpid[$name]=$!
  pids+=($!)
}
bridge b B --site b
recorder A A
recorder B B

# refused NAME: the bridge has stopped with exit 3 and said why.
refused() {
  local end=$((SECONDS + 15)) rc
  while kill -0 "${bpid[$1]}" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "bridge $1 still runs beside another one on its hub"
    sleep 0.1
  done
  wait "${bpid[$1]}"; rc=$?
  [ $rc -eq 3 ] || fail "bridge $1 ended with $rc, not 3"
  grep -q "another bridge on this hub" "$tmp/bridge-$1.err" || fail "bridge $1 did not say why it stopped"
}
# exactly: every client holds every telegram of both sites exactly once, each site's in order.
exactly() {
  local from to
  sleep 1.5
  for to in A B; do
    for from in A B; do
      cut -f3 "$tmp/rec-$to" | grep "^ZLV:$from" >"$tmp/got"
      diff -q "$tmp/got" "$tmp/sent-$from" >/dev/null ||
        fail "$1: site $to got $(wc -l <"$tmp/got") telegrams of $from, sent $(wc -l <"$tmp/sent-$from"): $(diff "$tmp/got" "$tmp/sent-$from" | head -n 3 | tr '\n' ' ')"
    done
  done
}
traffic() {  # TAG: both sites at once
  burst A "$1" 40 & local p=$!
  burst B "$1" 40
  wait $p
}

# 1. A second bridge (another site's name) joins a hub that has one.
bridge a1 A --site a
waitfor 15 "$tmp/bridge-a1.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-b.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a1.err" "(new format)" 1
waitfor 15 "$tmp/bridge-b.err" "(new format)" 1
traffic 1  # a bridge carries once a telegram shows it is alone on its hub
waitfor 15 "$tmp/bridge-a1.err" "carrying" 1
waitfor 15 "$tmp/bridge-b.err" "carrying" 1
bridge a2 A --site x
waitfor 15 "$tmp/bridge-a2.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a2.err" "(new format)" 1
traffic 2
refused a2
traffic 3
exactly "two bridges"

# 2. Two more join it: another site's name and the same name.
bridge a3 A --site y
bridge a4 A --site a
waitfor 15 "$tmp/bridge-a3.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a4.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a3.err" "(new format)" 1
waitfor 15 "$tmp/bridge-a4.err" "(new format)" 1
traffic 4
refused a3
refused a4
traffic 5
exactly "three bridges"

# 3. Two bridges start on one hub at the same moment: one carries, one stops.
kill "${bpid[a1]}"; wait "${bpid[a1]}" 2>/dev/null
bridge a5 A --site a
bridge a6 A --site z
waitfor 15 "$tmp/bridge-a5.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a6.err" "connected to NATS" 1
waitfor 15 "$tmp/bridge-a5.err" "(new format)" 1
waitfor 15 "$tmp/bridge-a6.err" "(new format)" 1
traffic 6
end=$((SECONDS + 15))
while kill -0 "${bpid[a5]}" 2>/dev/null && kill -0 "${bpid[a6]}" 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "two bridges started together both still run"
  sleep 0.1
done
kill -0 "${bpid[a5]}" 2>/dev/null && refused a6 || refused a5
traffic 7
# What either site sent while A's bridges waited is carried once one of them knows it is alone.
exactly "two bridges started together"
grep -h "dropped" "$tmp"/bridge-*.err && fail "a bridge dropped telegrams"
if [ "$mode" = jetstream ]; then
  # zlv history reads one train's telegrams of every site back from the stream.
  echo "ZLV:4210  4711420100" | nsenter -t "${holder[A]}" -n "$zlv" send 127.0.0.1 - || fail "send at A"
  sleep 0.3
  echo "ZLV:4220  4711430100" | nsenter -t "${holder[B]}" -n "$zlv" send 127.0.0.1 - || fail "send at B"
  echo "ZLV:4210  4712420100" | nsenter -t "${holder[B]}" -n "$zlv" send 127.0.0.1 - || fail "send at B"
  sleep 1
  "$zlv" history --nats nats://127.0.0.1:4222 4711 >"$tmp/history" 2>"$tmp/history.err" || fail "zlv history: exit $?"
  cut -d' ' -f2- "$tmp/history" >"$tmp/history.lines"
  # Site A's telegram is published under the name of whichever bridge carries there.
  winner=$(kill -0 "${bpid[a5]}" 2>/dev/null && echo a || echo z)
  printf '%s\n' "$winner ZLV:4210  4711420100" "b ZLV:4220  4711430100" | diff - "$tmp/history.lines" ||
    fail "zlv history 4711 printed $(cat "$tmp/history")"
  grep -qE '^20[0-9]{2}-[0-9]{2}-[0-9]{2}T' "$tmp/history" || fail "zlv history: no time"
fi
echo "bridge-one-hub ($mode): surplus bridges stopped; every telegram once and in order"
