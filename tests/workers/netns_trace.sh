#!/usr/bin/env bash
# Route traces over real routers, in the network of netns_routers.sh. From
# the server, trace_driver (the program's tracer) traces IPv4 and IPv6
# visitors in both modes and through both socket kinds: the ICMP / ICMPv6
# datagram socket as an unprivileged user with net.ipv4.ping_group_range
# opened in the server's namespace, the raw socket as root with it closed.
# Debian's traceroute -I names the same hops. Then r1 stops sending
# time-exceeded and the traces run again.
#
# Last, the program itself runs headless in the server's namespace, the
# visitors call it over HTTP, and their routes must reach the route store;
# a hundred visits from one address send one trace's echo requests.
#
# Usage: netns_trace.sh PATH/TO/trace_driver PATH/TO/Vantorel_lite
#        (as root; exit 77 = skipped)
set -uo pipefail

driver=$(realpath "$1")
program=$(realpath "$2")
failures=0
source "$(dirname "$0")/netns_routers.sh"

# trace AS_USER RANGE ARGS... : the driver's output in the server namespace
trace() {
    local user=$1 range=$2
    shift 2
    nsx "$srv" sysctl -qw net.ipv4.ping_group_range="$range"
    if [ "$user" = root ]; then
        (cd "$work" && nsx "$srv" "$driver" "$@")
    else
        (cd "$work" && nsx "$srv" setpriv --reuid=nobody --regid=nogroup --clear-groups \
            --inh-caps=-all "$driver" "$@")
    fi
}

# expect NAME OUTPUT EXPECTED: compares "POSITION NOM IP" lines and the socket
# line, and checks every time text's form.
expect() {
    local name=$1 output=$2 expected=$3
    local got
    got=$(printf '%s\n' "$output" | sed -E 's/ \| .*//')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $name"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | sed 's/^/    /'
        failures=$((failures + 1))
        return
    fi
    local bad
    bad=$(printf '%s\n' "$output" | grep ' | ' | grep -v '^[0-9]* -1 ' |
        grep -Ev ' \| Ответ за ([0-9]+ м\. сек| {0,5}[0-9]+ ms)$')
    if [ -n "$bad" ]; then
        echo "FAIL: $name: time texts"
        printf '    %s\n' "$bad"
        failures=$((failures + 1))
        return
    fi
    echo "ok: $name"
}

rows() { # POSITION FIRST LAST IP: one row per hop number
    local h
    for h in $(seq "$2" "$3"); do echo "$1 $h $4"; done
}

open_range="0 2147483647"
closed_range="1 0"

# The addresses of one family: routers r1 and r2 as the server sees them,
# the two visitors, the refused address, and the empty address of a silent hop.
family() {
    if [ "$1" = 4 ]; then
        r1a=198.51.100.1 r2a=198.51.100.66 va=203.0.113.10 vb=203.0.113.20 refused=198.51.100.200
        empty=0.0.0.0
    else
        r1a=2001:db8:1::1 r2a=2001:db8:2::2 va=2001:db8:3::10 vb=2001:db8:3::20 refused=2001:db8:4::200
        empty=::
    fi
}

# Debian's traceroute over ICMP (-I) must name the same hops as an echo-mode
# trace, a silent one as "*".
# against_traceroute NAME FAMILY DRIVER_OUTPUT POSITION TARGET
against_traceroute() {
    local name=$1 fam=$2 output=$3 position=$4 target=$5
    if ! command -v traceroute >/dev/null; then
        echo "SKIP: $name: traceroute is not installed (tools/install-deps installs it)"
        return
    fi
    local ours theirs
    ours=$(printf '%s\n' "$output" | sed -E 's/ \| .*//' |
        awk -v p="$position" '$1 == p && $2 >= 0 { print ($3 == "0.0.0.0" || $3 == "::") ? "*" : $3 }')
    theirs=$(nsx "$srv" traceroute -"$fam" -I -n -q 1 -w 2 -m 40 "$target" 2>/dev/null |
        awk 'NR > 1 { print $2 }')
    if [ "$ours" != "$theirs" ] || [ -z "$ours" ]; then
        echo "FAIL: $name"
        diff <(printf '%s\n' "$theirs") <(printf '%s\n' "$ours") | sed 's/^/    /'
        failures=$((failures + 1))
        return
    fi
    echo "ok: $name ($(printf '%s' "$ours" | tr '\n' ' '))"
}

for fam in 4 6; do
    family $fam
    for kind in datagram raw; do
        if [ $kind = datagram ]; then user=nobody range=$open_range; else user=root range=$closed_range; fi

        out=$(trace $user "$range" --count-req 4 --count-wait 1 \
            echo:$va echo:$vb echo:$refused step:$va step:$refused)
        expect "IPv$fam, $kind: both modes, two visitors at once, an unreachable visitor" "$out" "socket $kind
0 0 $r1a
0 1 $r2a
0 2 $va
1 0 $r1a
1 1 $r2a
1 2 $vb
2 0 $r1a
$(rows 2 1 40 $r2a)
3 0 $r1a
3 1 $r2a
3 2 $va
4 0 $r1a
$(rows 4 1 3 $r2a)"
    done
    against_traceroute "IPv$fam: hops as traceroute -$fam -I names them" $fam "$out" 0 $va
done

# r1 goes silent: it forwards, but sends no time-exceeded.
silence_r1

for fam in 4 6; do
    family $fam
    for kind in datagram raw; do
        if [ $kind = datagram ]; then user=nobody range=$open_range; else user=root range=$closed_range; fi
        out=$(trace $user "$range" --count-req 3 --count-wait 0 echo:$va step:$va)
        expect "IPv$fam, $kind: a router that sends no time-exceeded" "$out" "socket $kind
0 0 $empty
0 1 $r2a
0 2 $va
1 1 $r2a
1 2 $va"
        if ! printf '%s\n' "$out" | grep -qxF "0 0 $empty | Ответ за 0 м. сек"; then
            echo "FAIL: IPv$fam, $kind: the silent hop's time text"
            failures=$((failures + 1))
        fi
    done
    against_traceroute "IPv$fam: a silent router as traceroute -$fam -I sees it" $fam "$out" 0 $va

    # Neither socket can be made: step mode writes its failure row, echo mode nothing.
    out=$(trace nobody "$closed_range" echo:$va step:$va)
    expect "IPv$fam: no echo socket" "$out" "socket none: Operation not permitted
1 -1 $empty"
    if ! printf '%s\n' "$out" | grep -qxF "1 -1 $empty | Ответ за Operation not permitted"; then
        echo "FAIL: IPv$fam: no echo socket: the failure row's text"
        failures=$((failures + 1))
    fi
done

# visit NS: one HTTP request to the program from that namespace, to the
# server's address $server (IPv4 or IPv6; the program takes both)
server=198.51.100.2
visit() {
    nsx "$1" bash -c "exec 3<>/dev/tcp/$server/8080 &&
        printf 'GET /page HTTP/1.0\r\n\r\n' >&3 && head -c 12 <&3" 2>/dev/null
}

# program AS_USER RANGE MODE NAME EXPECTED_ADDRESS...: runs the program, sends
# both visitors, waits for every expected address in the route store and
# checks that the rows are of the mode asked for.
program() {
    local user=$1 range=$2 mode=$3 name=$4
    shift 4
    local dir="$work/$name"
    mkdir -m 777 "$dir" "$dir/Data"
    nsx "$srv" sysctl -qw net.ipv4.ping_group_range="$range"
    local as=()
    [ "$user" = root ] || as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
    (cd "$dir" && exec ip netns exec "$srv" "${as[@]}" "$program" --headless --port 8080 \
        --trace-mode "$mode" --whois-host 127.0.0.1 --whois-port 9 >"$dir/out.txt" 2>&1) &
    local pid=$! tries=0
    until [ "$(visit "$v1")" = "HTTP/1.1 302" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 50 ]; then
            echo "FAIL: $name: the program does not answer"
            failures=$((failures + 1))
            kill "$pid" 2>/dev/null
            return
        fi
        sleep 0.2
    done
    visit "$v2" >/dev/null
    local missing=("$@") left
    for tries in $(seq 100); do
        left=()
        for a in "${missing[@]}"; do
            grep -q "ip=\"$a\"" "$dir/Data/inTrace.xml" 2>/dev/null || left+=("$a")
        done
        missing=("${left[@]}")
        [ ${#missing[@]} -eq 0 ] && break
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ ${#missing[@]} -ne 0 ]; then
        echo "FAIL: $name: not in the route store: ${missing[*]}"
        sed 's/^/    /' "$dir/out.txt"
        failures=$((failures + 1))
        return
    fi
    # The mode shows in the time texts: "     0 ms" in step mode, "0 м. сек" in echo mode.
    local other=' ms"'
    [ "$mode" = step ] && other='м. сек'
    if grep -q "$other" "$dir/Data/inTrace.xml"; then
        echo "FAIL: $name: rows of the other mode"
        failures=$((failures + 1))
        return
    fi
    echo "ok: $name"
}

unsilence_r1
program nobody "$open_range" echo "program, echo mode, datagram socket" \
    198.51.100.1 198.51.100.66 203.0.113.10 203.0.113.20
# Step mode's default ceiling is TTL 2: the routers, not the visitors.
program root "$closed_range" step "program, step mode, raw socket" 198.51.100.1 198.51.100.66
program nobody "$closed_range" step "program without an echo socket" 0.0.0.0
server=2001:db8:1::2
program nobody "$open_range" echo "program, IPv6 visitors, echo mode, datagram socket" \
    2001:db8:1::1 2001:db8:2::2 2001:db8:3::10 2001:db8:3::20
program root "$closed_range" step "program, IPv6 visitors, step mode, raw socket" \
    2001:db8:1::1 2001:db8:2::2
server=198.51.100.2

# The ICMP echo requests the server's namespace has sent so far.
out_echos() {
    nsx "$srv" awk '/^Icmp:/ { if (!c) { for (i = 1; i <= NF; i++) if ($i == "OutEchos") c = i }
        else print $c }' /proc/net/snmp
}

# echoes_for REUSE VISITS: the echo requests sent while the program took
# VISITS visits from v1 and traced them with --trace-reuse REUSE.
echoes_for() {
    local reuse=$1 visits=$2 dir="$work/reuse-$1-$2"
    mkdir -m 777 "$dir" "$dir/Data"
    nsx "$srv" sysctl -qw net.ipv4.ping_group_range="$open_range"
    local before
    before=$(out_echos)
    (cd "$dir" && exec ip netns exec "$srv" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        --inh-caps=-all "$program" --headless --port 8080 --trace-reuse "$reuse" \
        --whois-host 127.0.0.1 --whois-port 9 >"$dir/out.txt" 2>&1) &
    local pid=$! tries=0 taken=1
    until [ "$(visit "$v1")" = "HTTP/1.1 302" ]; do
        tries=$((tries + 1))
        [ $tries -gt 50 ] && break
        sleep 0.2
    done
    while [ $taken -lt "$visits" ]; do
        visit "$v1" >/dev/null
        taken=$((taken + 1))
    done
    # Every visit's route ends at the visitor.
    for tries in $(seq 150); do
        [ "$(grep -c 'ip="203.0.113.10"' "$dir/Data/inTrace.xml" 2>/dev/null)" = "$visits" ] && break
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$(grep -c 'ip="203.0.113.10"' "$dir/Data/inTrace.xml" 2>/dev/null)" \
        "$(( $(out_echos) - before ))"
}

read -r routed one < <(echoes_for 0 1)
read -r routed_all flood < <(echoes_for 600 100)
if [ "$routed" != 1 ] || [ "$routed_all" != 100 ] || [ "$one" -lt 1 ] || [ "$flood" -gt "$one" ]; then
    echo "FAIL: 100 visits from one address sent $flood echo requests, one trace $one" \
        "(routes stored: $routed_all of 100, $routed of 1)"
    failures=$((failures + 1))
else
    echo "ok: 100 visits from one address, one trace: $flood echo requests (one trace: $one)"
fi

notes=$(grep -c 'Маршруты не прослеживаются' "$work/program without an echo socket/out.txt")
if [ "$notes" != 1 ]; then
    echo "FAIL: the operator is told $notes times that no echo socket opens, not once"
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "all route traces as expected" || echo "$failures failed"
[ $failures -eq 0 ]
