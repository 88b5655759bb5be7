#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# zlv bridge against NATS servers that require TLS and a login. A throw-away
# CA, server and client certificates are made with openssl for the run. For
# each case two sites' bridges connect the same way; a telegram crosses only
# when the server took the login, and no secret shows in the bridges' output
# or in their command lines.
# Run inside tools/netns-run:  bridge-auth.sh ZLV VELMARO
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: bridge-auth.sh ZLV VELMARO" >&2; exit 2; }
zlv=$1 velmaro=$2
command -v nats-server >/dev/null || { echo "bridge-auth: nats-server is missing (tools/setup-deps)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "bridge-auth: openssl is missing" >&2; exit 1; }
. "$(dirname "$0")/bridge-lib.sh"
umask 077
pki=$tmp/pki
mkdir -p "$pki"
cert() {  # NAME SIGNER EXTRA-OPENSSL-ARGS...: a key and a certificate signed by SIGNER
  local name=$1 ca=$2; shift 2
  openssl req -new -newkey rsa:2048 -nodes -keyout "$pki/$name.key" -subj "/CN=zlv-test-$name" -out "$pki/$name.csr" \
    2>/dev/null &&
    openssl x509 -req -in "$pki/$name.csr" -CA "$pki/$ca.pem" -CAkey "$pki/$ca.key" -CAcreateserial -days 1 \
      -out "$pki/$name.pem" "$@" 2>/dev/null || fail "openssl: $name"
}
for ca in ca other; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/$ca.key" -out "$pki/$ca.pem" -days 1 \
    -subj "/CN=zlv-test-$ca" 2>/dev/null || fail "openssl: $ca"
done
printf 'subjectAltName=IP:10.231.71.1,IP:10.231.72.1\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
printf 'extendedKeyUsage=clientAuth\n' >"$pki/client.ext"
cert server ca -extfile "$pki/server.ext"
cert client ca -extfile "$pki/client.ext"
cert stranger other -extfile "$pki/client.ext"

password=pw-$RANDOM$RANDOM-secret token=tok-$RANDOM$RANDOM-secret
# Port 4441: TLS with client certificates and a user; 4442: a token, no TLS.
cat >"$tmp/tls.conf" <<CONF
listen: 0.0.0.0:4441
tls { cert_file: "$pki/server.pem", key_file: "$pki/server.key", ca_file: "$pki/ca.pem", verify: true, timeout: 2 }
authorization { users = [ { user: zlv, password: "$password" } ] }
CONF
cat >"$tmp/token.conf" <<CONF
listen: 0.0.0.0:4442
authorization { token: "$token" }
CONF
for c in tls token; do nats-server -c "$tmp/$c.conf" >"$tmp/nats-$c.log" 2>&1 & pids+=($!); done
echo "zlv:$password" >"$tmp/user"
echo "zlv:wrong" >"$tmp/wrong"
echo "$token" >"$tmp/token"
echo "zlv:$password" >"$tmp/open-user" && chmod 644 "$tmp/open-user"

site A 71
site B 72
recorder A A
recorder B B

# attempt NAME SCHEME PORT WANT ARGS...: both sites' bridges with ARGS; WANT
# "crosses" (a telegram of A reaches B) or "refused" (nothing does within 4 s).
n=0
attempt() {
  local name=$1 scheme=$2 port=$3 want=$4 s i=1 p=(); shift 4
  n=$((n + 1))
  for s in A B; do
    nsenter -t "${holder[$s]}" -n "$zlv" bridge --nats "$scheme://10.231.7$i.1:$port" --site "$s" "$@" \
      2>"$tmp/bridge-$name-$s.err" &
    p+=($!); pids+=($!)
    i=2
  done
  [ "$want" = crosses ] && for s in A B; do
    waitfor 10 "$tmp/bridge-$name-$s.err" "(new format)" 1
    waitfor 10 "$tmp/bridge-$name-$s.err" "connected to NATS" 1
  done
  ps -o args= -p "${p[0]}" | grep -qe "$password" -e "$token" && fail "$name: a secret is on the command line"
  burst A "x$n" 1
  if [ "$want" = crosses ]; then
    waitfor 10 "$tmp/rec-B" "ZLV:Ax$n 1" 1
  else
    sleep 4
    grep -q "ZLV:Ax$n 1" "$tmp/rec-B" && fail "$name: a telegram crossed through a server that should refuse"
    grep -q "connected to NATS" "$tmp/bridge-$name-A.err" && fail "$name: the server took the bridge"
    kill -0 "${p[0]}" 2>/dev/null && fail "$name: the bridge goes on although the server refused it"
    wait "${p[0]}"
    [ $? -eq 2 ] || fail "$name: the bridge did not end with exit 2"
    grep -q "refused the connection\|TLS failed" "$tmp/bridge-$name-A.err" || fail "$name: the bridge did not say why"
  fi
  kill "${p[@]}" 2>/dev/null
  wait "${p[@]}" 2>/dev/null
  grep -le "$password" -e "$token" "$tmp"/bridge-*.err && fail "$name: a secret was written out"
  return 0
}
tls=(--nats-tls-ca "$pki/ca.pem" --nats-tls-cert "$pki/client.pem" --nats-tls-key "$pki/client.key")
attempt tls-user tls 4441 crosses "${tls[@]}" --nats-user-file "$tmp/user"
attempt tls-user-plain-url nats 4441 crosses "${tls[@]}" --nats-user-file "$tmp/user"
attempt no-login tls 4441 refused "${tls[@]}"
attempt wrong-password tls 4441 refused "${tls[@]}" --nats-user-file "$tmp/wrong"
attempt no-client-cert tls 4441 refused --nats-tls-ca "$pki/ca.pem" --nats-user-file "$tmp/user"
attempt foreign-client-cert tls 4441 refused --nats-tls-ca "$pki/ca.pem" --nats-tls-cert "$pki/stranger.pem" \
  --nats-tls-key "$pki/stranger.key" --nats-user-file "$tmp/user"
attempt server-not-trusted tls 4441 refused --nats-tls-ca "$pki/other.pem" --nats-tls-cert "$pki/client.pem" \
  --nats-tls-key "$pki/client.key" --nats-user-file "$tmp/user"
attempt token nats 4442 crosses --nats-token-file "$tmp/token"
attempt no-token nats 4442 refused
attempt token-as-password nats 4442 refused --nats-user-file "$tmp/wrong"

# A secret file everyone may read is refused before anything connects.
"$zlv" bridge --nats nats://10.231.71.1:4441 --site A --nats-user-file "$tmp/open-user" 2>"$tmp/open.err" </dev/null
rc=$?
[ $rc -eq 2 ] && grep -q "readable by everyone" "$tmp/open.err" || fail "a world-readable secret file was used (exit $rc)"
"$zlv" bridge --nats nats://10.231.71.1:4441 --site A --nats-user-file "$tmp/missing" 2>"$tmp/missing.err" </dev/null
[ $? -eq 2 ] || fail "a missing secret file was not refused"
echo "bridge-auth: $n cases; telegrams crossed only with the right login and certificates, no secret shown"
