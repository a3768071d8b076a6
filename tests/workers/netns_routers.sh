# The network of the route trace test and bench, in namespaces of its own,
# for both families:
#
#   server 198.51.100.2   -- r1 -- 198.51.100.64/26 -- r2 -- visitors 203.0.113.10, .20
#          2001:db8:1::2         2001:db8:2::/64            2001:db8:3::10, ::20
#
# r2 refuses to forward to 198.51.100.200 and 2001:db8:4::200 and answers
# "unreachable"; silence_r1 makes r1 forward without sending time-exceeded.
# The routers' addresses towards the server: r1 198.51.100.1, 2001:db8:1::1;
# r2 198.51.100.66, 2001:db8:2::2. Sourced; sets
# srv r1 r2 v1 v2 (namespace names) and work (a scratch directory anyone may
# write, with Data/ in it), and removes both on exit. Exits 77 where network
# namespaces cannot be made.

tag="vt$$"
srv="$tag-srv" r1="$tag-r1" r2="$tag-r2" v1="$tag-v1" v2="$tag-v2"
work=$(mktemp -d)

cleanup() {
    for ns in "$srv" "$r1" "$r2" "$v1" "$v2"; do
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../netns_usable.sh"
add_netns_or_skip "$srv"
for ns in "$r1" "$r2" "$v1" "$v2"; do
    ip netns add "$ns" || exit 1
done

nsx() { ip netns exec "$@"; }

# link NS_A IF_A ADDR_A ADDR6_A NS_B IF_B ADDR_B ADDR6_B
link() {
    ip link add "$tag-$2" netns "$1" type veth peer name "$tag-$6" netns "$5" || exit 1
    nsx "$1" ip link set "$tag-$2" name "$2"
    nsx "$5" ip link set "$tag-$6" name "$6"
    nsx "$1" ip addr add "$3" dev "$2"
    nsx "$5" ip addr add "$7" dev "$6"
    # nodad: usable at once, not after duplicate address detection.
    nsx "$1" ip addr add "$4" dev "$2" nodad
    nsx "$5" ip addr add "$8" dev "$6" nodad
    nsx "$1" ip link set "$2" up
    nsx "$5" ip link set "$6" up
}

set -e
for ns in "$srv" "$r1" "$r2" "$v1" "$v2"; do
    nsx "$ns" ip link set lo up
done
link "$srv" eth0 198.51.100.2/26 2001:db8:1::2/64 "$r1" west 198.51.100.1/26 2001:db8:1::1/64
link "$r1" east 198.51.100.65/26 2001:db8:2::1/64 "$r2" west 198.51.100.66/26 2001:db8:2::2/64
nsx "$r2" ip link add lan type bridge
nsx "$r2" ip addr add 203.0.113.1/24 dev lan
nsx "$r2" ip addr add 2001:db8:3::1/64 dev lan nodad
nsx "$r2" ip link set lan up
n=0
for v in "$v1" "$v2"; do
    n=$((n + 1))
    ip link add "$tag-p$n" netns "$r2" type veth peer name "$tag-e$n" netns "$v"
    nsx "$r2" ip link set "$tag-p$n" master lan up
    nsx "$v" ip link set "$tag-e$n" name eth0
    nsx "$v" ip addr add "203.0.113.${n}0/24" dev eth0
    nsx "$v" ip addr add "2001:db8:3::${n}0/64" dev eth0 nodad
    nsx "$v" ip link set eth0 up
    nsx "$v" ip route add default via 203.0.113.1
    nsx "$v" ip -6 route add default via 2001:db8:3::1
done
nsx "$srv" ip route add default via 198.51.100.1
nsx "$srv" ip -6 route add default via 2001:db8:1::1
nsx "$r1" ip route add default via 198.51.100.66
nsx "$r1" ip -6 route add default via 2001:db8:2::2
nsx "$r2" ip route add 198.51.100.0/26 via 198.51.100.65
nsx "$r2" ip -6 route add 2001:db8:1::/64 via 2001:db8:2::1
for r in "$r1" "$r2"; do
    nsx "$r" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    # Every probe must get its answer: no limit per peer, none on the burst.
    nsx "$r" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
    nsx "$r" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000 ||
        true # global, not per namespace, on older kernels
done
nsx "$srv" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
# A reject rule rather than a missing route: the kernel rate-limits its
# no-route answers whatever icmp_ratelimit says. The route lets the packet
# reach the forward hook.
nsx "$r2" ip route add 198.51.100.192/26 dev lan
nsx "$r2" ip -6 route add 2001:db8:4::/64 dev lan
nsx "$r2" nft -f - <<'NFT'
table inet unreachable {
    chain forward {
        type filter hook forward priority 0;
        ip daddr 198.51.100.200 reject with icmp type host-unreachable
        ip6 daddr 2001:db8:4::200 reject with icmpv6 type addr-unreachable
    }
}
NFT
chmod 777 "$work"
mkdir -m 777 "$work/Data"
set +e

silence_r1() {
    nsx "$r1" nft -f - <<'NFT'
table inet silence {
    chain out {
        type filter hook output priority 0;
        icmp type time-exceeded drop
        icmpv6 type time-exceeded drop
    }
}
NFT
}

unsilence_r1() {
    nsx "$r1" nft delete table inet silence
}
