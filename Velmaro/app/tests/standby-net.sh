#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the standby tests, inside their own network namespace: a bridge
# br0 (10.231.7.100/24, where the clients run) and helpers to start each
# program in a namespace of its own on it.
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; kill -CONT "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$tmp"/*.err; do echo "--- ${f##*/}"; cat "$f"; done
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
await() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
has() { grep -q -- "$2" "$tmp/$1" 2>/dev/null; }
lastRole() { grep '^role: ' "$tmp/$1.err" | tail -n 1; }
nowMs() { echo $(($(date +%s%N) / 1000000)); }

ip link set lo up
ip link add br0 type bridge forward_delay 0
ip addr add 10.231.7.100/24 dev br0
ip link set br0 up
ip route add default dev br0

# Runs the command in a namespace of its own with address $2 on the bridge;
# standard output and error go to $tmp/$1.out and .err; its PID in $node.
node() {
  local name=$1 addr=$2; shift 2
  mkfifo "$tmp/$name.ready" "$tmp/$name.go"
  ip link add "v$name" type veth peer name "p$name"
  ip link set "p$name" master br0 up
  unshare -n sh -c '
    echo >"$1.ready"; read x <"$1.go"
    ip link set lo up && ip addr add "$2" dev "$3" && ip link set "$3" up &&
    ip route add default dev "$3" && shift 3 && exec "$@"' \
    sh "$tmp/$name" "$addr/24" "v$name" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  node=$!
  pids+=("$node")
  read x <"$tmp/$name.ready"
  ip link set "v$name" netns "$node"
  echo >"$tmp/$name.go"
}
client() {
  "$zlv" listen >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pids+=($!)
}
discover() { "$zlv" discover --wait "${1:-3}" 2>/dev/null | sort; }

