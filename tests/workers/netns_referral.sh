# Runs the command given (the referral test) inside a network namespace of
# its own whose hosts file names the fake whois servers on loopback, as
# `ip netns exec` binds /etc/netns/NAME/hosts over /etc/hosts. Exits 77
# where network namespaces cannot be made or entered.

ns="vtw$$"
cleanup() {
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
}
trap cleanup EXIT

source "$(dirname "$0")/../netns_usable.sh"
add_netns_or_skip "$ns"
set -e
mkdir -p "/etc/netns/$ns"
cat >"/etc/netns/$ns/hosts" <<'HOSTS'
127.0.0.1 localhost
127.0.0.2 whois.iana.org
127.0.0.3 whois.arin.net
127.0.0.4 whois.ripe.net
127.0.0.5 whois.afrinic.net
127.0.0.6 rwhois.example.net
127.0.0.7 whois.dead.example
HOSTS
ip netns exec "$ns" ip link set lo up
set +e
ip netns exec "$ns" "$@"
