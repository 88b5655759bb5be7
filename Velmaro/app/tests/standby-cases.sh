#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Which hubs answer discovery, for one combination of plain hubs (no option)
# and spares (--standby), each in a namespace of its own on one bridge. The
# low address is 10.231.7.1, the high one 10.231.7.2. After every change the
# hubs have 20 s to settle; what answers is then looked at twice, 6 s apart.
#   standby-cases.sh VELMARO ZLV CASE
# CASE:
#   plain-low+spare-high, plain-high+spare-low, spare-low+spare-high,
#   plain-low+plain-high       started together
#   plain-high-joins-spare, plain-low-joins-spare
#                              a spare has taken over alone; a plain hub starts
#   plain-stalled, spare-active-stalled, spare-standby-stalled
#                              one hub is stopped (SIGSTOP) for some 10 s and goes on
#   forged-reply               a spare alone, and a host that answers every
#                              query with a forged reply: the spare still takes over
#   forged-reply-hub-killed    the same while the plain hub it stood by for is killed
# Prints "answering: ADDRESSES" at each check and "silent for: N ms" (until
# the spare takes over) for the forged and the stalled cases.
set -u
[ $# -eq 3 ] || { echo "usage: standby-cases.sh VELMARO ZLV CASE" >&2; exit 2; }
velmaro=$1 zlv=$2 case=$3
if [ "${STANDBY_INSIDE:-}" != 1 ]; then
  STANDBY_INSIDE=1 exec unshare -rn "$0" "$@"
fi
. "$(dirname "$0")/standby-net.sh"

low=10.231.7.1 high=10.231.7.2
declare -A hubPid
# hub NAME ADDRESS plain|spare
hub() {
  if [ "$3" = spare ]; then node "$1" "$2" "$velmaro" --headless --standby --http off
  else node "$1" "$2" "$velmaro" --headless --http off; fi
  hubPid[$1]=$node
}
answering() { discover 2 | sed 's/:50100$//' | tr '\n' ' ' | sed 's/ $//'; }
# Exactly the addresses $1 answer, within 20 s and still 6 s later.
expect() {
  want=$1
  await 20 eval '[ "$(answering)" = "$want" ]' || fail "not only '$1' answering: '$(answering)'"
  echo "answering: $1"
  sleep 6
  local now; now=$(answering)
  [ "$now" = "$1" ] || fail "'$1' did not stay the one answering: '$now'"
  echo "answering: $now"
}
# A host without a hub that answers every query with a reply naming 50100.
forger() {
  node fake 10.231.7.9 python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 57111))
while True:
    data, peer = s.recvfrom(2048)
    if data == b"QJSERVER?":
        s.sendto(b"QJSERVERPORT:50100", peer)'
}
nowMs() { echo $(($(date +%s%N) / 1000000)); }
# Milliseconds from $1 until hub $2 says "role: active".
untilActive() {
  await "${FORGED_WAIT:-20}" eval 'lastRole '"$2"' | grep -q active' ||
    fail "$2 stayed silent for $(($(nowMs) - $1)) ms"
  echo "silent for: $(($(nowMs) - $1)) ms"
}

case $case in
  plain-low+spare-high)
    hub a $low plain; hub b $high spare
    expect $low
    # The spare's link: one connection all along, named as the spare.
    [ "$(grep -c "^Verbinde mit Client $high:" "$tmp/a.out")" = 1 ] || fail "the spare linked more than once"
    has a.out "^$high:[0-9]*|Velmaro-Reserve|RES|PING:Rolle?$" || { cat "$tmp/a.out"; fail "the link did not announce itself"; } ;;
  plain-high+spare-low) hub a $high plain; hub b $low spare; expect $high ;;
  spare-low+spare-high) hub a $low spare; hub b $high spare; expect $low ;;
  plain-low+plain-high) hub a $low plain; hub b $high plain; expect "$low $high" ;;
  plain-high-joins-spare | plain-low-joins-spare)
    if [ "$case" = plain-high-joins-spare ]; then s=$low p=$high; else s=$high p=$low; fi
    hub b $s spare
    expect $s
    hub a $p plain
    expect $p ;;
  plain-stalled | spare-active-stalled)
    # The hub at the low address answers; the spare at the high one stands by.
    if [ "$case" = plain-stalled ]; then hub a $low plain; else hub a $low spare; sleep 5; fi
    hub b $high spare
    expect $low
    t0=$(nowMs)
    kill -STOP "${hubPid[a]}"
    untilActive "$t0" b
    expect $high
    kill -CONT "${hubPid[a]}"
    expect $low ;;
  spare-standby-stalled)
    hub a $low plain; hub b $high spare
    expect $low
    kill -STOP "${hubPid[b]}"
    sleep 10
    kill -CONT "${hubPid[b]}"
    expect $low ;;
  forged-reply)
    forger
    t0=$(nowMs)
    hub b $high spare
    untilActive "$t0" b
    await 10 eval 'answering | grep -q "$high"' || fail "the spare does not answer" ;;
  forged-reply-hub-killed)
    hub a $low plain; hub b $high spare
    expect $low
    await 10 has a.out '|Velmaro-Reserve|RES|PING:Rolle?' || fail "the spare did not link to the hub"
    forger
    sleep 3
    t0=$(nowMs)
    { kill -KILL "${hubPid[a]}"; wait "${hubPid[a]}"; } 2>/dev/null
    untilActive "$t0" b ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
echo ok
