#!/usr/bin/env bash
# Reverse DNS names and crawlers' claims end to end: in a network namespace
# of its own, whose resolv.conf names a fake DNS server on loopback
# (fake_dns.py), the program runs headless and visitors come from addresses
# put on loopback there. A Googlebot whose name is confirmed is verified;
# one whose name points elsewhere, one named by a hosting provider and one
# without a name are fakes; one whose DNS never answers is unverified, and
# its visit still completes, after the program's own timeout. A flood of
# new addresses against that silent DNS is bounded: beyond the addresses the
# program asks at once, a visit goes without its name instead of queueing.
#
# Usage: netns_reverse_name.sh PATH/TO/Vantorel_lite   (as root; exit 77 = skipped)
set -uo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
ns="vtn$$"
work=$(mktemp -d)
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    [ -n "${dns:-}" ] && kill "$dns" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
source "$here/../netns_usable.sh"
add_netns_or_skip "$ns"
set -e
mkdir -p "/etc/netns/$ns"
echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
nsx() { ip netns exec "$ns" "$@"; }
nsx ip link set lo up
for a in 66.249.66.1 66.249.66.2 66.249.66.3 66.249.66.4 66.249.66.5 66.249.66.6; do
    nsx ip addr add "$a/32" dev lo
done
nsx ip addr add 2001:4860:4801::1/128 dev lo nodad

coproc dns { nsx /usr/bin/python3 "$here/fake_dns.py"; }
read -r ready <&"${dns[0]}"
[ "$ready" = ready ]

mkdir -p "$work/Data"
cd "$work"
nsx "$program" --headless --port 8080 --whois-host 127.0.0.1 --whois-port 9 \
    --trusted-proxy 127.0.0.1/32 \
    --visits-out "$work/visits.jsonl" >"$work/out.txt" 2>&1 &
pid=$!
set +e

googlebot='Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)'
# visit FROM AGENT: one request from that address to the program.
visit() {
    nsx curl -s -o /dev/null -w '%{http_code}' --interface "$1" -A "$2" \
        "http://$( [[ $1 == *:* ]] && echo "[$1]" || echo "$1"):8080/page"
}
for tries in $(seq 50); do
    [ "$(visit 66.249.66.1 "$googlebot")" = 302 ] && break
    sleep 0.2
done
visit 66.249.66.2 "$googlebot" >/dev/null
visit 66.249.66.3 "$googlebot" >/dev/null
visit 66.249.66.4 "$googlebot" >/dev/null
visit 66.249.66.5 "$googlebot" >/dev/null
visit 66.249.66.6 'Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0' >/dev/null
visit 2001:4860:4801::1 "$googlebot" >/dev/null

# Each visit's line comes once its investigations have ended (the whois at
# the closed port 9 fails at once; the capture waits five seconds).
for tries in $(seq 100); do
    [ "$(wc -l <"$work/visits.jsonl" 2>/dev/null || echo 0)" -ge 7 ] && break
    sleep 0.2
done

failures=0
check() { # ADDRESS NAME CONFIRMED CHECK
    local got
    got=$(/usr/bin/python3 - "$work/visits.jsonl" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    v = json.loads(line)
    if v["ip"] == sys.argv[2]:
        print(v["reverse_name"], json.dumps(v["reverse_name_confirmed"]), v["crawler_check"] or "-")
PY
)
    if [ "$got" = "$2 $3 $4" ]; then
        echo "ok: $1: $got"
    else
        echo "FAIL: $1: '$got', expected '$2 $3 $4'"
        failures=$((failures + 1))
    fi
}
check 66.249.66.1 crawl-66-249-66-1.googlebot.com true verified
check 66.249.66.2 crawl-66-249-66-2.googlebot.com false fake
check 66.249.66.3 host-3.hosting.example true fake
check 66.249.66.4 "" false fake
check 66.249.66.5 "" null unverified
check 66.249.66.6 "" false -
check 2001:4860:4801::1 crawl-v6.googlebot.com true verified

# The flood: 300 visitors, named by X-Forwarded-For, whose reverse zone never
# answers. The program asks for at most 256 addresses at once (a lookup
# costs seconds here, eight at a time); the 44 beyond go without a name, and
# their lines come with their captures, while most of the others still wait.
flood=$(nsx /usr/bin/python3 - <<'PY'
import socket
for n in range(300):
    address = "66.249.%d.%d" % (70 + n // 150, 1 + n % 150)
    with socket.create_connection(("127.0.0.1", 8080)) as s:
        s.sendall(b"GET /flood HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: "
                  + address.encode() + b"\r\n\r\n")
        assert s.recv(100).startswith(b"HTTP/1.1 302"), address
print("sent")
PY
)
[ "$flood" = sent ] || { echo "FAIL: the flood was not answered"; failures=$((failures + 1)); }
for tries in $(seq 60); do
    sleep 0.25
    flood_result=$(/usr/bin/python3 - "$work/visits.jsonl" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.endswith("\n")]
flood = [v for v in lines if v["ip"].startswith(("66.249.70.", "66.249.71."))]
beyond = {"66.249.71.%d" % (1 + n % 150) for n in range(256, 300)}
unnamed = [v for v in flood if v["ip"] in beyond and v["reverse_name"] == ""
           and v["reverse_name_confirmed"] is None]
print("done" if len(unnamed) == len(beyond) else "waiting", len(unnamed), len(flood))
PY
)
    [[ $flood_result == done* ]] && break
done
read -r state unnamed flooded <<<"$flood_result"
if [ "$state" = done ] && [ "${flooded:-300}" -lt 200 ]; then
    echo "ok: flood: the 44 beyond the bound went without a name, $flooded of 300 lines out"
else
    echo "FAIL: flood: $flood_result"
    failures=$((failures + 1))
fi
if [ $failures -ne 0 ]; then
    sed 's/^/    /' "$work/out.txt"
    exit 1
fi
