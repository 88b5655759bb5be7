#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Two hubs in two network namespaces joined by a veth pair, 10.231.9.1/24 and
# 10.231.9.2/24, each with a default route over it. The standard error lines
# of the hubs come out on standard output prefixed "A " and "B "; their
# protocol logs are dropped. SIGTERM or SIGINT ends both. Needs no privileges.
#   two-networks.sh VELMARO-BINARY
set -eu
[ $# -eq 1 ] || { echo "usage: two-networks.sh VELMARO-BINARY" >&2; exit 2; }
bin=$1
if [ "${TWO_NETWORKS_INNER:-}" != 1 ]; then
  TWO_NETWORKS_INNER=1 exec unshare -rn "$0" "$@"
fi
tmp=$(mktemp -d)
mkfifo "$tmp/a" "$tmp/b" "$tmp/ready" "$tmp/go"
pids=
finish() {
  for p in $pids; do kill "$p" 2>/dev/null || :; done
  wait
  rm -rf "$tmp"
}
trap 'finish; exit 0' TERM INT

ip link set lo up
ip link add va type veth peer name vb
ip addr add 10.231.9.1/24 dev va
ip link set va up
ip route add default dev va

sed -u 's/^/A /' <"$tmp/a" & pids="$pids $!"
sed -u 's/^/B /' <"$tmp/b" & pids="$pids $!"

# Hub B: a namespace of its own, which gets vb once it exists.
unshare -n sh -c '
  echo >"$1/ready"
  read x <"$1/go"
  ip link set lo up && ip addr add 10.231.9.2/24 dev vb && ip link set vb up &&
  ip route add default dev vb && exec "$2" --headless >/dev/null 2>"$1/b"' sh "$tmp" "$bin" &
b=$!
pids="$pids $b"
read x <"$tmp/ready"
ip link set vb netns "$b"
echo >"$tmp/go"

"$bin" --headless >/dev/null 2>"$tmp/a" &
pids="$pids $!"
wait
