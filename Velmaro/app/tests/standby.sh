#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Hot spare on one broadcast domain: a bridge joins the hubs' namespaces and
# this one (10.231.7.100, where the clients run).
#  1. hub A (10.231.7.1) and spare B --standby (10.231.7.2), two stations
#     (`tessora`, offscreen, 10.231.7.11 and .12) and two `zlv listen` clients,
#     which reconnect as stations do: only A answers; A is killed; all end up
#     on B and a telegram sent through the search reaches both zlv clients.
#     Prints "failover: N ms" (kill to every client connected to B).
#  2. two spares C (10.231.7.3) and D (10.231.7.4) started together: exactly
#     one ends active, and only it answers; a client ends up on it.
# STANDBY_ONLY_FAILOVER=1 runs the failover only. Needs no privileges.
#   standby.sh VELMARO ZLV TESSORA
set -u
[ $# -eq 3 ] || { echo "usage: standby.sh VELMARO ZLV TESSORA" >&2; exit 2; }
velmaro=$1 zlv=$2 tessora=$3
if [ "${STANDBY_INSIDE:-}" != 1 ]; then
  STANDBY_INSIDE=1 exec unshare -rn "$0" "$@"
fi
. "$(dirname "$0")/standby-net.sh"

# 1. Failover.
node a 10.231.7.1 "$velmaro" --headless
node b 10.231.7.2 "$velmaro" --headless --standby
hubA=${pids[0]}
await 10 has b.err '^role: standby' || fail "B wrote no role line"
await 10 has b.err '^watch: 1 10.231.7.1$' || fail "B's watch did not see A alone"
node s1 10.231.7.11 env QT_QPA_PLATFORM=offscreen "$tessora" --id S1,Station1
node s2 10.231.7.12 env QT_QPA_PLATFORM=offscreen "$tessora" --id S2,Station2
client c1
client c2
# Every client is on hub $1 (a or b): zlv says so, the hub logs the stations.
allOn() {
  local addr=10.231.7.1; [ "$1" = b ] && addr=10.231.7.2
  has c1.err "connected to $addr" && has c2.err "connected to $addr" &&
    has "$1.out" 'Verbinde mit Client 10.231.7.11:' && has "$1.out" 'Verbinde mit Client 10.231.7.12:'
}
await 20 allOn a || fail "not every client reached A"
[ "$(discover)" = "10.231.7.1:50100" ] || fail "the standby answered a query: $(discover)"
has a.err 'watch: 2' && fail "A's watch saw the silent standby"
has b.err '^role: active' && fail "B took over while A answered"

t0=$(nowMs)
{ kill -KILL "$hubA"; wait "$hubA"; } 2>/dev/null
await 30 allOn b || fail "not every client reached B"
echo "failover: $(($(nowMs) - t0)) ms"
[ "$(lastRole b)" = "role: active" ] || fail "B is not active"
"$zlv" send 1 4711 420100 2>"$tmp/send.err" || fail "zlv send did not reach a hub"
await 10 has c1.out '4711' || fail "client 1 got no telegram"
await 10 has c2.out '4711' || fail "client 2 got no telegram"
[ "$(discover)" = "10.231.7.2:50100" ] || fail "B alone should answer: $(discover)"
[ "${STANDBY_ONLY_FAILOVER:-}" = 1 ] && { echo ok; exit 0; }
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
pids=()

# 2. Two spares at once.
node c 10.231.7.3 "$velmaro" --headless --standby
node d 10.231.7.4 "$velmaro" --headless --standby
client c3
one_active() {
  local roles
  roles="$(lastRole c)/$(lastRole d)"
  [ "$roles" = "role: active/role: standby" ] || [ "$roles" = "role: standby/role: active" ]
}
await 20 one_active || fail "not exactly one active: $(lastRole c) / $(lastRole d)"
sleep 6  # three more cycles: it stays so
one_active || fail "not settled: $(lastRole c) / $(lastRole d)"
if [ "$(lastRole c)" = "role: active" ]; then winner=10.231.7.3; else winner=10.231.7.4; fi
# When both answered at once, the higher address gave way.
if has c.err '^role: active' && has d.err '^role: active'; then
  [ $winner = 10.231.7.3 ] || fail "the higher address stayed active"
fi
[ "$(discover)" = "$winner:50100" ] || fail "only $winner should answer: $(discover)"
# A client that found the hub stepping back was sent off and found the winner.
await 10 eval '[ "$(grep -o "connected to [0-9.]*" "$tmp/c3.err" | tail -n 1)" = "connected to $winner" ]' ||
  fail "the client is not on $winner"
echo "two spares: $winner active"
echo ok
