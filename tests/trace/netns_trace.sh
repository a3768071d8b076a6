#!/usr/bin/env bash
# Route traces over real routers. Builds, in network namespaces of its own,
#
#   server 198.51.100.2 -- r1 -- 198.51.100.64/26 -- r2 -- visitors 203.0.113.10, .20
#
# and traces from the server with trace_driver (the program's tracer) in
# both modes, through both socket kinds: the ICMP datagram socket as an
# unprivileged user with net.ipv4.ping_group_range opened in the server's
# namespace, the raw socket as root with it closed. Then r1 stops sending
# time-exceeded (nftables) and the traces run again. r2 refuses to forward
# to 198.51.100.200 and answers "unreachable".
#
# Last, the program itself runs headless in the server's namespace, the
# visitors call it over HTTP, and their routes must reach the route store.
#
# Usage: netns_trace.sh PATH/TO/trace_driver PATH/TO/Vantorel_lite
#        (as root; exit 77 = skipped)
set -uo pipefail

driver=$(realpath "$1")
program=$(realpath "$2")
tag="vt$$"
srv="$tag-srv" r1="$tag-r1" r2="$tag-r2" v1="$tag-v1" v2="$tag-v2"
work=$(mktemp -d)
failures=0

cleanup() {
    for ns in "$srv" "$r1" "$r2" "$v1" "$v2"; do
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

if ! ip netns add "$srv" 2>/dev/null; then
    echo "SKIP: cannot make network namespaces here (ip netns add failed; needs root)"
    exit 77
fi
for ns in "$r1" "$r2" "$v1" "$v2"; do
    ip netns add "$ns" || exit 1
done

nsx() { ip netns exec "$@"; }

# link NS_A IF_A ADDR_A NS_B IF_B ADDR_B
link() {
    ip link add "$tag-$2" netns "$1" type veth peer name "$tag-$5" netns "$4" || exit 1
    nsx "$1" ip link set "$tag-$2" name "$2"
    nsx "$4" ip link set "$tag-$5" name "$5"
    nsx "$1" ip addr add "$3" dev "$2"
    nsx "$4" ip addr add "$6" dev "$5"
    nsx "$1" ip link set "$2" up
    nsx "$4" ip link set "$5" up
}

set -e
for ns in "$srv" "$r1" "$r2" "$v1" "$v2"; do
    nsx "$ns" ip link set lo up
done
link "$srv" eth0 198.51.100.2/26 "$r1" west 198.51.100.1/26
link "$r1" east 198.51.100.65/26 "$r2" west 198.51.100.66/26
nsx "$r2" ip link add lan type bridge
nsx "$r2" ip addr add 203.0.113.1/24 dev lan
nsx "$r2" ip link set lan up
n=0
for v in "$v1" "$v2"; do
    n=$((n + 1))
    ip link add "$tag-p$n" netns "$r2" type veth peer name "$tag-e$n" netns "$v"
    nsx "$r2" ip link set "$tag-p$n" master lan up
    nsx "$v" ip link set "$tag-e$n" name eth0
    nsx "$v" ip addr add "203.0.113.${n}0/24" dev eth0
    nsx "$v" ip link set eth0 up
    nsx "$v" ip route add default via 203.0.113.1
done
nsx "$srv" ip route add default via 198.51.100.1
nsx "$r1" ip route add default via 198.51.100.66
nsx "$r2" ip route add 198.51.100.0/26 via 198.51.100.65
for r in "$r1" "$r2"; do
    nsx "$r" sysctl -qw net.ipv4.ip_forward=1
    # Every probe must get its answer: no limit per peer, none on the burst.
    nsx "$r" sysctl -qw net.ipv4.icmp_ratelimit=0
    nsx "$r" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000 ||
        true # global, not per namespace, on older kernels
done
nsx "$srv" sysctl -qw net.ipv4.icmp_ratelimit=0
# A reject rule rather than a missing route: the kernel rate-limits its
# no-route answers whatever icmp_ratelimit says. The route lets the packet
# reach the forward hook.
nsx "$r2" ip route add 198.51.100.192/26 dev lan
nsx "$r2" nft -f - <<'NFT'
table inet unreachable {
    chain forward {
        type filter hook forward priority 0;
        ip daddr 198.51.100.200 reject with icmp type host-unreachable
    }
}
NFT
chmod 777 "$work"
mkdir -m 777 "$work/Data"
set +e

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

for kind in datagram raw; do
    if [ $kind = datagram ]; then user=nobody range=$open_range; else user=root range=$closed_range; fi

    out=$(trace $user "$range" --count-req 4 --count-wait 1 \
        echo:203.0.113.10 echo:203.0.113.20 echo:198.51.100.200 \
        step:203.0.113.10 step:198.51.100.200)
    expect "$kind: both modes, two visitors at once, an unreachable visitor" "$out" "socket $kind
0 0 198.51.100.1
0 1 198.51.100.66
0 2 203.0.113.10
1 0 198.51.100.1
1 1 198.51.100.66
1 2 203.0.113.20
2 0 198.51.100.1
$(rows 2 1 40 198.51.100.66)
3 0 198.51.100.1
3 1 198.51.100.66
3 2 203.0.113.10
4 0 198.51.100.1
$(rows 4 1 3 198.51.100.66)"
done

# r1 goes silent: it forwards, but sends no time-exceeded.
nsx "$r1" nft -f - <<'NFT'
table inet silence {
    chain out {
        type filter hook output priority 0;
        icmp type time-exceeded drop
    }
}
NFT

for kind in datagram raw; do
    if [ $kind = datagram ]; then user=nobody range=$open_range; else user=root range=$closed_range; fi
    out=$(trace $user "$range" --count-req 3 --count-wait 0 echo:203.0.113.10 step:203.0.113.10)
    expect "$kind: a router that sends no time-exceeded" "$out" "socket $kind
0 0 0.0.0.0
0 1 198.51.100.66
0 2 203.0.113.10
1 1 198.51.100.66
1 2 203.0.113.10"
    if ! printf '%s\n' "$out" | grep -qx '0 0 0.0.0.0 | Ответ за 0 м. сек'; then
        echo "FAIL: $kind: the silent hop's time text"
        failures=$((failures + 1))
    fi
done

# Neither socket can be made: step mode writes its failure row, echo mode nothing.
out=$(trace nobody "$closed_range" echo:203.0.113.10 step:203.0.113.10)
expect "no echo socket" "$out" "socket none: Operation not permitted
1 -1 0.0.0.0"
if ! printf '%s\n' "$out" | grep -qx '1 -1 0.0.0.0 | Ответ за Operation not permitted'; then
    echo "FAIL: no echo socket: the failure row's text"
    failures=$((failures + 1))
fi

# visit NS: one HTTP request to the program from that namespace
visit() {
    nsx "$1" bash -c 'exec 3<>/dev/tcp/198.51.100.2/8080 &&
        printf "GET /page HTTP/1.0\r\n\r\n" >&3 && head -c 12 <&3' 2>/dev/null
}

# program AS_USER RANGE MODE NAME EXPECTED_ADDRESS...: runs the program, sends
# both visitors, and waits for every expected address in the route store.
program() {
    local user=$1 range=$2 mode=$3 name=$4
    shift 4
    local dir="$work/$name"
    mkdir -m 777 "$dir" "$dir/Data"
    nsx "$srv" sysctl -qw net.ipv4.ping_group_range="$range"
    local as=()
    [ "$user" = root ] || as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
    (cd "$dir" && exec ip netns exec "$srv" "${as[@]}" "$program" --headless --port 8080 \
        --trace-mode "$mode" >"$dir/out.txt" 2>&1) &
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
    echo "ok: $name"
}

nsx "$r1" nft delete table inet silence
program nobody "$open_range" echo "program, echo mode, datagram socket" \
    198.51.100.1 198.51.100.66 203.0.113.10 203.0.113.20
# Step mode's default ceiling is TTL 2: the routers, not the visitors.
program root "$closed_range" step "program, step mode, raw socket" 198.51.100.1 198.51.100.66
program nobody "$closed_range" step "program without an echo socket" 0.0.0.0
notes=$(grep -c 'Маршруты не прослеживаются' "$work/program without an echo socket/out.txt")
if [ "$notes" != 1 ]; then
    echo "FAIL: the operator is told $notes times that no echo socket opens, not once"
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "all route traces as expected" || echo "$failures failed"
[ $failures -eq 0 ]
