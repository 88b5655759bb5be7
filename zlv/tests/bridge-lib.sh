# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the bridge tests: sites as network namespaces joined to this one
# by veth pairs, each with its hub and a recording client. Sourced after
# `zlv` and `velmaro` are set (and `fail_lines`, the lines of each log a
# failure shows, default 8); run inside tools/netns-run.
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ "${KEEP:-0}" = 1 ] && echo "kept $tmp" >&2 || rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP PIPE
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.err "$tmp"/*.log; do [ -e "$f" ] && { echo "--- $f" >&2; tail -n "${fail_lines:-8}" "$f" >&2; }; done
  exit 1
}
waitfor() {  # SECONDS FILE PATTERN COUNT: until FILE holds COUNT lines matching PATTERN
  local end=$((SECONDS + $1))
  while [ "$(grep -c -- "$3" "$2" 2>/dev/null)" -lt "$4" ]; do
    [ $SECONDS -lt $end ] || fail "$2: no ${4}x '$3' within $1 s"
    sleep 0.1
  done
}
declare -A holder hub
inside() {  # SITE CMD...: in the background, in the site's namespace
  local s=$1; shift
  nsenter -t "${holder[$s]}" -n "$@" &
  pids+=($!)
}
# Each hub keeps its archive in the test's folder, one file per site.
start_hub() {
  inside "$1" env XDG_DATA_HOME="$tmp/data-$1" "$velmaro" --headless >/dev/null 2>>"$tmp/hub-$1.err"
  hub[$1]=$!
}
# site NAME NUMBER: namespace NAME at 10.231.NUMBER.2, this side .1, with its hub.
site() {
  local s=$1 n=$2
  unshare -n sleep 3600 &
  holder[$s]=$!
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(readlink /proc/${holder[$s]}/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  ip link add "o$s" type veth peer name "i$s" && ip link set "i$s" netns "${holder[$s]}" &&
    ip addr add "10.231.$n.1/24" dev "o$s" && ip link set "o$s" up || fail "veth for site $s"
  nsenter -t "${holder[$s]}" -n sh -c "ip link set lo up && ip addr add 10.231.$n.2/24 dev i$s &&
    ip link set i$s up && ip route add default dev i$s" || fail "namespace of site $s"
  start_hub "$s"
}
# recorder SITE NAME: a client of the site's hub writing $tmp/rec-NAME.
recorder() {
  inside "$1" "$zlv" record 127.0.0.1 "$tmp/rec-$2" 2>"$tmp/rec-$2.err"
  waitfor 15 "$tmp/rec-$2.err" "(new format)" 1
}
# burst SITE TAG N [PAUSE]: N telegrams "ZLV:SITETAG NNNN" from a client at
# SITE, PAUSE seconds apart (default 0.01), also appended to $tmp/sent-SITE.
burst() {
  for k in $(seq -w 1 "$3"); do echo "ZLV:$1$2 $k"; done >>"$tmp/sent-$1"
  for k in $(seq -w 1 "$3"); do echo "ZLV:$1$2 $k"; sleep "${4:-0.01}"; done |
    nsenter -t "${holder[$1]}" -n "$zlv" send 127.0.0.1 - 2>>"$tmp/send.err" || fail "zlv send at $1"
}
