#!/bin/sh
# Two hubs in two network namespaces joined by a veth pair, 10.231.9.1/24 and
# 10.231.9.2/24, each with a default route over it. The standard error lines
# of the hubs come out on standard output prefixed "A " and "B "; their
# protocol logs are dropped. SIGTERM or SIGINT ends both. Needs no privileges.
#   zwei-netze.sh VELMARO-BINARY
set -eu
[ $# -eq 1 ] || { echo "usage: zwei-netze.sh VELMARO-BINARY" >&2; exit 2; }
bin=$1
if [ "${ZWEI_NETZE_INNEN:-}" != 1 ]; then
  ZWEI_NETZE_INNEN=1 exec unshare -rn "$0" "$@"
fi
tmp=$(mktemp -d)
mkfifo "$tmp/a" "$tmp/b" "$tmp/bereit" "$tmp/los"
pids=
ende() {
  for p in $pids; do kill "$p" 2>/dev/null || :; done
  wait
  rm -rf "$tmp"
}
trap 'ende; exit 0' TERM INT

ip link set lo up
ip link add va type veth peer name vb
ip addr add 10.231.9.1/24 dev va
ip link set va up
ip route add default dev va

sed -u 's/^/A /' <"$tmp/a" & pids="$pids $!"
sed -u 's/^/B /' <"$tmp/b" & pids="$pids $!"

# Hub B: a namespace of its own, which gets vb once it exists.
unshare -n sh -c '
  echo >"$1/bereit"
  read x <"$1/los"
  ip link set lo up && ip addr add 10.231.9.2/24 dev vb && ip link set vb up &&
  ip route add default dev vb && exec "$2" --headless >/dev/null 2>"$1/b"' sh "$tmp" "$bin" &
b=$!
pids="$pids $b"
read x <"$tmp/bereit"
ip link set vb netns "$b"
echo >"$tmp/los"

"$bin" --headless >/dev/null 2>"$tmp/a" &
pids="$pids $!"
wait
