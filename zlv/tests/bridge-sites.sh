#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Three sites joined by zlv bridge through a three-node NATS cluster. Each site
# is a network namespace of its own (a hub, a bridge that finds it by search,
# two recording clients), joined to this namespace by a veth pair; the NATS
# nodes run here. Checks that every telegram reaches every client exactly
# once and in order, also when a NATS node stops mid-stream (the bridge on
# it fails over) and when a site's hub restarts (its bridge reconnects).
# The one exception in core mode is NATS core's own: a telegram the stopping
# node holds at that moment is lost for the other sites (at most once
# delivery). With jetstream nothing may be lost, and two more faults come:
# a site's bridge killed with -9 and started again, KILLS times (default 15)
# at random moments while the other sites send, and the whole cluster down
# for 30 s while the sites go on sending. There each bridge asks its hub's
# console (--http) what the hub read of a connection whose bridge died.
# Run inside tools/netns-run:  bridge-sites.sh ZLV VELMARO [core|jetstream]
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: bridge-sites.sh ZLV VELMARO [core|jetstream]" >&2; exit 2; }
zlv=$1 velmaro=$2 mode=${3:-core}
js=()
[ "$mode" = jetstream ] && { js=(--jetstream --replicas 3); DELIVER_WAIT=${DELIVER_WAIT:-60}; }
command -v nats-server >/dev/null || { echo "bridge-sites: nats-server is missing (tools/setup-deps)" >&2; exit 1; }
fail_lines=15
. "$(dirname "$0")/bridge-lib.sh"

sites=(a b c)
declare -A node
routes=nats://127.0.0.1:6221,nats://127.0.0.1:6222,nats://127.0.0.1:6223

start_node() {  # NUMBER
  nats-server -n "n$1" -a 0.0.0.0 -p "422$1" --cluster_name zlvtest --cluster "nats://127.0.0.1:622$1" \
    --routes "$routes" --no_advertise ${js:+-js -sd "$tmp/js$1"} >>"$tmp/n$1.log" 2>&1 &
  node[$1]=$!
  pids+=($!)
}
for n in 1 2 3; do start_node $n; done
# Each bridge takes the first node that answers: all must listen before the
# bridges start, or a bridge meant for a node still starting sits on another.
for n in 1 2 3; do waitfor 30 "$tmp/n$n.log" "Server is ready" 1; done

declare -A bridge urlsof
start_bridge() {
  local state=()
  [ "$mode" = jetstream ] && state=(--state-file "$tmp/state-$1" --http 127.0.0.1:50180)
  inside "$1" "$zlv" bridge --nats "${urlsof[$1]}" --site "$1" "${js[@]}" "${state[@]}" 2>>"$tmp/bridge-$1.err"
  bridge[$1]=$!
}

i=0
for s in "${sites[@]}"; do
  i=$((i + 1))
  site "$s" "4$i"
  # Each bridge prefers its own node: a on n1, b on n2, c on n3.
  urls=$(for k in 0 1 2; do printf 'nats://10.231.4%s.1:422%s,' "$i" $(((i - 1 + k) % 3 + 1)); done)
  urlsof[$s]=${urls%,}
  start_bridge "$s"
  for r in 1 2; do inside "$s" "$zlv" record 127.0.0.1 "$tmp/$s$r.rec" 2>"$tmp/rec-$s$r.err"; done
done

for s in "${sites[@]}"; do
  waitfor 15 "$tmp/bridge-$s.err" "connected to NATS" 1
  waitfor 15 "$tmp/bridge-$s.err" "(new format)" 1
  for r in 1 2; do waitfor 15 "$tmp/rec-$s$r.err" "(new format)" 1; done
done
sleep 0.5  # the subscriptions travel the cluster's routes
# A bridge carries, and takes up its site's consumer, once a telegram has
# shown that it is the only one on its hub.
if [ "$mode" = jetstream ]; then
  for s in "${sites[@]}"; do
    echo "ZLV:warm up $s" | nsenter -t "${holder[$s]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err"
    waitfor 30 "$tmp/bridge-$s.err" "JetStream: stream" 1
  done
fi

# burst SITE ROUND [N [PAUSE]]: N telegrams "ZLV:SITE ROUND NNNN" (default
# 100) from a client of the site, PAUSE seconds apart.
burst() {
  local n=${3:-100}
  for k in $(seq -w 1 "$n"); do echo "ZLV:$1 $2 $k"; done >"$tmp/send-$1$2"
  if [ -n "${4:-}" ]; then
    while read -r line; do echo "$line"; sleep "$4"; done <"$tmp/send-$1$2"
  else
    cat "$tmp/send-$1$2"
  fi | nsenter -t "${holder[$1]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err" ||
    echo "zlv send at site $1 round $2: exit $?" >>"$tmp/send-failed"
}

# everywhere ROUND: a burst at every site at once.
everywhere() {
  local p=()
  for s in "${sites[@]}"; do burst "$s" "$1" & p+=($!); done
  wait "${p[@]}"
}

# delivered: until every client holds the last telegram of every burst sent
# so far (each site's telegrams keep their order), and all of them where
# nothing may be lost.
delivered() {
  local sent f
  sent=$(cat "$tmp"/send-* | wc -l)
  for s in "${sites[@]}"; do
    for r in 1 2; do
      for f in "$tmp"/send-*; do waitfor "${DELIVER_WAIT:-10}" "$tmp/$s$r.rec" "$(tail -n 1 "$f")" 1; done
      [ "$s" = a ] && waitfor 10 "$tmp/$s$r.rec" "ZLV:" "$sent"
    done
  done
  return 0
}

# Round 1: all sites at once. Each bridge first makes sure it is alone on its
# hub (it holds its hub's telegrams some 0.5 s); round 1 is delivered before
# round 2 stops a node, so that only round 2 runs through the stop.
everywhere 1
delivered

# Round 2: a's node stops mid-stream; a's bridge fails over to n2 while its
# site goes on sending.
burst a 2 300 0.005 &
b2=$!
sleep 0.5
kill "${node[1]}"
waitfor 10 "$tmp/bridge-a.err" "NATS connection lost" 1
wait $b2
waitfor 10 "$tmp/bridge-a.err" "connected to NATS" 2
sleep 0.5
burst b 2 & b2=$!
burst c 2
wait $b2

# Site a's second round runs through the stop of its NATS node. What that
# node held as it stopped is lost for sites b and c; up to LossLimit of those
# telegrams may be missing there, and nothing else anywhere.
LossLimit=20
# outOfPlace SENT ARRIVED: how many arrived lines stand out of the order sent
# (all but the longest run of them that keeps it).
outOfPlace() {
  awk 'NR == FNR { at[$0] = FNR; next }
       { n++; v[n] = at[$0]; best[n] = 1
         for (i = 1; i < n; i++) if (v[i] < v[n] && best[i] + 1 > best[n]) best[n] = best[i] + 1
         if (best[n] > most) most = best[n] }
       END { print n - most }' "$1" "$2"
}
lossy() { [ "$1" != a ] && [ "$(basename "$2")" = send-a2 ]; }  # RECEIVER-SITE SEND-FILE
[ "$mode" = jetstream ] && { LossLimit=0; lossy() { false; }; }

delivered

# Round 4: b's hub restarts; its bridge and clients find it again.
kill "${hub[b]}"
waitfor 10 "$tmp/bridge-b.err" "ended" 1
start_hub b
waitfor 15 "$tmp/bridge-b.err" "(new format)" 2
for r in 1 2; do waitfor 15 "$tmp/rec-b$r.err" "(new format)" 2; done
everywhere 4

if [ "$mode" = jetstream ]; then
  delivered
  # Round 5: c's bridge is killed with -9 again and again while a and b
  # send, each time a moment after it took up its consumer, and started
  # again: from its note and its hub's closed connections it knows which
  # telegrams the hub read of those it wrote, and hands over the rest, once.
  # keep_sending SITE: "ZLV:SITE 5 NNNNN", ten every 5 ms or so (some
  # 1,500/s, so that writes to c's hub are always under way), until the
  # kills are over (at most 100000), noted in send-SITE5 as they go.
  keep_sending() {
    local k=0 i
    while [ ! -e "$tmp/killed" ] && [ $k -lt 100000 ]; do
      for i in 0 1 2 3 4 5 6 7 8 9; do printf 'ZLV:%s 5 %05d\n' "$1" $((k + i + 1)); done
      k=$((k + 10))
      sleep 0.005
    done | tee "$tmp/send-${1}5" | nsenter -t "${holder[$1]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err" ||
      echo "zlv send at site $1 round 5: exit $?" >>"$tmp/send-failed"
  }
  keep_sending a & b5a=$!
  keep_sending b & b5b=$!
  kills=0
  taken=0
  while [ "$kills" -lt "${KILLS:-12}" ]; do
    # Until it carries again (it learns so from the others' telegrams): no
    # more kills once they stop.
    end=$((SECONDS + 60))
    while [ "$(grep -c "JetStream: stream" "$tmp/bridge-c.err")" -le "$taken" ]; do
      kill -0 "$b5a" 2>/dev/null || break 2
      [ $SECONDS -lt $end ] || fail "$tmp/bridge-c.err: not carrying again within 60 s"
      sleep 0.1
    done
    taken=$(grep -c "JetStream: stream" "$tmp/bridge-c.err")
    kill -0 "$b5a" 2>/dev/null || break
    sleep "0.$(printf '%03d' $((RANDOM % 400)))"
    kill -9 "${bridge[c]}"
    wait "${bridge[c]}" 2>/dev/null
    kills=$((kills + 1))
    start_bridge c
  done
  touch "$tmp/killed"
  wait $b5a $b5b
  waitfor 15 "$tmp/bridge-c.err" "(new format)" $((kills + 1))
  taken=$(grep -c "JetStream: stream" "$tmp/bridge-c.err")
  burst c 5  # shows the last one started that it is alone on its hub
  waitfor 60 "$tmp/bridge-c.err" "JetStream: stream" $((taken + 1))  # a cluster short of a node may answer slowly
  grep -q "may come twice" "$tmp/bridge-c.err" && fail "bridge c could not tell what its hub had read"
  cut=$(grep -c "the rest go to it again" "$tmp/bridge-c.err")
  unread=$(grep "the rest go to it again" "$tmp/bridge-c.err" | awk '$6 != $10' | wc -l)
  echo "bridge-sites: c's bridge killed $kills times; $cut of its starts found a write noted, $unread of them telegrams the hub had not read"
  delivered
  # Round 6: the whole cluster is down for 30 s; every site goes on sending.
  # Node 1 has been down since round 2 and comes back with the others.
  kill "${node[2]}" "${node[3]}"
  wait "${node[2]}" "${node[3]}" 2>/dev/null
  everywhere 6
  sleep 30
  for n in 1 2 3; do start_node $n; done
  everywhere 7
fi

[ -e "$tmp/send-failed" ] && fail "$(cat "$tmp/send-failed") $(cat "$tmp/send.err")"
delivered
# Every client holds every telegram once, each site's in the order sent; only
# the lossy ones may be missing, and no more than LossLimit of them.
for s in "${sites[@]}"; do
  for r in 1 2; do
    f=$tmp/$s$r.rec
    sleep 0.3
    got=$(cut -f3 "$f" | grep '^ZLV:')
    [ "$(echo "$got" | sort | uniq -d | wc -l)" -eq 0 ] || fail "$f: a telegram came twice"
    missing=$(comm -23 <(cat "$tmp"/send-* | sort) <(echo "$got" | sort))
    if [ -n "$missing" ]; then
      allowed=$(for g in "$tmp"/send-*; do lossy "$s" "$g" && cat "$g"; done | sort)
      extra=$(comm -23 <(echo "$missing") <(echo "$allowed"))
      [ -z "$extra" ] || fail "$f: missing $(echo "$extra" | wc -l) telegrams, e.g. $(echo "$extra" | head -n 1)"
      [ "$(echo "$missing" | wc -l)" -le "$LossLimit" ] ||
        fail "$f: $(echo "$missing" | wc -l) telegrams lost at the node stop (at most $LossLimit)"
    fi
    for from in "${sites[@]}"; do
      # What arrived of a site, in the order it was sent: the sent lines, less
      # the missing ones. A telegram the stopping node held may also come late
      # (that node flushes its routes as it ends, after the bridge has already
      # sent on through another node): the lossy ones count as lost or late,
      # together no more than LossLimit, and all others keep their order.
      loose=/dev/null
      for g in "$tmp/send-$from"?; do lossy "$s" "$g" && loose=$g; done
      order=$(diff <(echo "$got" | grep "^ZLV:$from " | grep -vxF -f "$loose") \
        <(cat "$tmp/send-$from"? | grep -vxF -f <(echo "${missing:-none}") | grep -vxF -f "$loose")) ||
        fail "$f: telegrams of $from out of order: $(echo "$order" | head -n 6)"
      [ "$loose" = /dev/null ] && continue
      late=$(outOfPlace "$loose" <(echo "$got" | grep -xF -f "$loose"))
      lost=$(echo -n "${missing}" | grep -c .)
      [ $((late + lost)) -le "$LossLimit" ] ||
        fail "$f: telegrams of $from out of order ($late late, $lost lost at the node stop; at most $LossLimit)"
    done
  done
done
grep -h "dropped" "$tmp"/bridge-*.err && fail "a bridge dropped telegrams"
if [ "$mode" = jetstream ]; then
  echo "bridge-sites (jetstream): $(cat "$tmp"/send-* | wc -l) telegrams sent; every client got them once and in order"
else
  echo "bridge-sites: $(cat "$tmp"/send-* | wc -l) telegrams sent; every client got them once and in order," \
    "but for what a stopping NATS node held"
fi
