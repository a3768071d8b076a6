# Sourced by the tests that run in network namespaces of their own.

# add_netns_or_skip NAME: makes the namespace NAME, or exits 77 (skipped)
# where network namespaces cannot be made or entered.
add_netns_or_skip() {
    local why
    if ! ip netns add "$1" 2>/dev/null; then
        echo "SKIP: cannot make network namespaces here (ip netns add failed; needs root)"
        exit 77
    fi
    # Entering one remounts / as a slave; where / is no mount point (a chroot)
    # that fails although the namespace was made.
    if ! why=$(ip netns exec "$1" true 2>&1); then
        echo "SKIP: cannot enter network namespaces here (ip netns exec: ${why%%$'\n'*})"
        exit 77
    fi
}
