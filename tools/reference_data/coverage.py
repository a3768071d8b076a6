"""Whether a source covers the whole space of the registries: a source cut
short (a download that stopped, a release that lost its tail) leaves the
last registry's addresses unplaced without a word. Within each registry
block, a source should reach as far towards both ends as the other source
does; what the other one places beyond that reach is a gap, told by the
build and filled from the other source."""

import ipaddress

# IANA's IPv6 global unicast assignments to the regional registries, the
# 2001::/16 assignments taken together (ipv6-unicast-address-assignments).
REGISTRY_BLOCKS_IPV6 = [
    ("2001::/16", "IANA's 2001::/16 assignments"),
    ("2003::/18", "RIPE NCC"),
    ("2400::/12", "APNIC"),
    ("2600::/12", "ARIN"),
    ("2610::/23", "ARIN"),
    ("2620::/23", "ARIN"),
    ("2630::/12", "ARIN"),
    ("2800::/12", "LACNIC"),
    ("2a00::/12", "RIPE NCC"),
    ("2a10::/12", "RIPE NCC"),
    ("2c00::/12", "AFRINIC"),
]


def blocks(version):
    """(first, last, name) of the registry blocks of an address family."""
    if version == 4:
        # The registries share the IPv4 unicast space /8 by /8: one block.
        return [(int(ipaddress.IPv4Address("1.0.0.0")), int(ipaddress.IPv4Address("223.255.255.255")),
                 "the IPv4 unicast space")]
    out = []
    for prefix, name in REGISTRY_BLOCKS_IPV6:
        network = ipaddress.ip_network(prefix)
        out.append((int(network.network_address), int(network.broadcast_address), f"{name} ({prefix})"))
    return out


def _inside(segments, first, last):
    """The segments clipped to first..last."""
    return [(max(f, first), min(l, last), label) for f, l, label in segments if l >= first and f <= last]


def short_ends(source, other, registry_blocks):
    """The gaps of source against other, as (block name, first, last), in
    address order: the parts of a block before the source's first and after
    its last address there (the whole block where it has none) in which other
    places addresses. Both lists are of disjoint segments in address order."""
    gaps = []
    for b_first, b_last, name in registry_blocks:
        own = _inside(source, b_first, b_last)
        ends = [(b_first, b_last)] if not own else [(b_first, own[0][0] - 1), (own[-1][1] + 1, b_last)]
        for first, last in ends:
            placed = _inside(other, first, last)
            if first <= last and placed:
                gaps.append((name, placed[0][0], placed[-1][1]))
    return gaps


def fill(gaps, other):
    """other's segments inside the gaps, clipped to them."""
    out = []
    for _, first, last in gaps:
        out.extend(_inside(other, first, last))
    return out


def told(what, gaps, other, version):
    """Lines that tell each gap: where the source stops and how many of the
    other source's ranges lie beyond."""
    text = ipaddress.IPv4Address if version == 4 else ipaddress.IPv6Address
    lines = []
    for name, first, last in gaps:
        count = len(_inside(other, first, last))
        lines.append(f"{what}: nothing of {name} from {text(first)} to {text(last)}, "
                     f"where the other source places {count} ranges")
    return lines
