"""Address ranges: the sources' place of every address, its reduction to a
bounded list of possibly overlapping ranges where the first match wins, and
an exact evaluation of such a list."""

import bisect
import heapq
import ipaddress

# Special-purpose blocks: never placed, and no range may reach across one.
RESERVED_IPV4 = [
    ("0.0.0.0", 8), ("10.0.0.0", 8), ("100.64.0.0", 10), ("127.0.0.0", 8),
    ("169.254.0.0", 16), ("172.16.0.0", 12), ("192.0.0.0", 24), ("192.0.2.0", 24),
    ("192.88.99.0", 24), ("192.168.0.0", 16), ("198.18.0.0", 15), ("198.51.100.0", 24),
    ("203.0.113.0", 24), ("224.0.0.0", 4), ("240.0.0.0", 4),
]
# For IPv6 everything outside global unicast (2000::/3), and inside it the
# protocol assignments, documentation, 6to4 (an IPv4 address in disguise).
RESERVED_IPV6 = [
    ("::", 3), ("4000::", 2), ("8000::", 1),
    ("2001::", 23), ("2001:db8::", 32), ("2002::", 16), ("3fff::", 20),
]
# Above every address of either family.
BEYOND = 1 << 129


def address(text):
    return int(ipaddress.ip_address(text))


def reserved_blocks(version=4):
    listed, bits = (RESERVED_IPV4, 32) if version == 4 else (RESERVED_IPV6, 128)
    return sorted((address(a), address(a) + (1 << (bits - length)) - 1) for a, length in listed)


def is_reserved(value, blocks=None):
    blocks = blocks or reserved_blocks()
    i = bisect.bisect_right(blocks, (value, BEYOND)) - 1
    return i >= 0 and blocks[i][0] <= value <= blocks[i][1]


def public(segments, version=4):
    """segments less the special-purpose blocks (a source lists some of them
    as if they were a country's)."""
    out = []
    blocks = reserved_blocks(version)
    for first, last, label in segments:
        for b_first, b_last in blocks:
            if b_last < first or b_first > last:
                continue
            if b_first > first:
                out.append((first, b_first - 1, label))
            first = b_last + 1
        if first <= last:
            out.append((first, last, label))
    return out


def join_equal(segments):
    out = []
    for first, last, label in segments:
        if out and out[-1][2] == label and out[-1][1] + 1 == first:
            out[-1] = (out[-1][0], last, label)
        else:
            out.append((first, last, label))
    return out


def disjoint(rows, version=4):
    """Disjoint segments from ranges that may overlap: where they do, the
    narrower range (the more specific statement) holds; of equal ones the later."""
    rows = sorted(((f, l, c, i) for i, (f, l, c) in enumerate(rows)), key=lambda r: (r[0], -r[1]))
    out = []
    cluster, reach = [], -1
    for row in rows + [(BEYOND, BEYOND, None, -1)]:
        if cluster and row[0] > reach:
            if len(cluster) == 1:
                out.append(cluster[0][:3])
            else:
                bounds = sorted({r[0] for r in cluster} | {r[1] + 1 for r in cluster})
                for first, end in zip(bounds, bounds[1:]):
                    covering = [r for r in cluster if r[0] <= first and end - 1 <= r[1]]
                    if covering:
                        best = min(covering, key=lambda r: (r[1] - r[0], -r[3]))
                        out.append((first, end - 1, best[2]))
            cluster, reach = [], -1
        cluster.append(row)
        reach = max(reach, row[1])
    return join_equal(public(out, version))


def overlay(base, cities, country_of):
    """base with each city segment laid over it where the city lies in the
    country that base gives there (the two sources disagree at times)."""
    out = []
    j = 0
    for first, last, code in base:
        position = first
        while j < len(cities) and cities[j][1] < first:
            j += 1
        k = j
        while k < len(cities) and cities[k][0] <= last:
            c_first, c_last, city = cities[k]
            if country_of[city] == code:
                lo, hi = max(c_first, first), min(c_last, last)
                if lo > position:
                    out.append((position, lo - 1, code))
                out.append((lo, hi, city))
                position = hi + 1
            k += 1
        if position <= last:
            out.append((position, last, code))
    return join_equal(out)


def reduce(reference, capacity, version=4):
    """Ranges (first, last, label) in file order, at most capacity of them,
    whose first-match reading places the reference as closely as it can.

    Without loss: when a label comes back after other segments, one range of
    that label spans from its earlier segment to the new one, and the
    segments between are listed before it (the earlier range wins inside).
    A stack of the still open ranges holds distinct labels, so every segment
    either joins the open range of its label or opens one. Special-purpose
    blocks close all open ranges: no range reaches across one. Only past the
    capacity do the ranges that place the fewest addresses go, each leaving
    its addresses to the range around it (or unplaced at the top)."""
    blocks = reserved_blocks(version)
    # Each range: [first, last, label, own]; own: the addresses it places itself.
    done = []
    stack = []
    b = 0

    def close_all():
        done.extend(stack)
        stack.clear()

    for first, last, label in reference:
        while b < len(blocks) and blocks[b][1] < first:
            if stack and stack[-1][1] < blocks[b][0]:
                close_all()
            b += 1
        if b < len(blocks) and blocks[b][0] <= last:
            raise ValueError(f"a source range reaches into a special-purpose block at {first}")
        for i in range(len(stack) - 1, -1, -1):
            if stack[i][2] == label:
                done.extend(stack[i + 1:])
                del stack[i + 1:]
                stack[i][1] = last
                stack[i][3] += last - first + 1
                break
        else:
            stack.append([first, last, label, last - first + 1])
    close_all()

    excess = len(done) - capacity
    if excess > 0:
        for r in sorted(done, key=lambda r: r[3])[:excess]:
            r[3] = -1
        done = [r for r in done if r[3] >= 0]
    return [(r[0], r[1], r[2]) for r in done]


def first_match(ranges):
    """The disjoint segments (first, last, label) that a first-match reading
    of ranges in file order gives."""
    bounds = sorted({r[0] for r in ranges} | {r[1] + 1 for r in ranges})
    order = sorted(range(len(ranges)), key=lambda i: ranges[i][0])
    active = []
    out = []
    j = 0
    for first, end in zip(bounds, bounds[1:]):
        while j < len(order) and ranges[order[j]][0] <= first:
            heapq.heappush(active, order[j])
            j += 1
        while active and ranges[active[0]][1] < first:
            heapq.heappop(active)
        if active:
            out.append((first, end - 1, ranges[active[0]][2]))
    return join_equal(out)


def misplaced(reference, placed, same=lambda a, b: a == b):
    """Addresses of the reference that placed labels differently (or not at all)."""
    count = 0
    j = 0
    for first, last, label in reference:
        while j < len(placed) and placed[j][1] < first:
            j += 1
        agreed = 0
        k = j
        while k < len(placed) and placed[k][0] <= last:
            if same(placed[k][2], label):
                agreed += min(last, placed[k][1]) - max(first, placed[k][0]) + 1
            k += 1
        count += last - first + 1 - agreed
    return count


def lookup(segments, value):
    i = bisect.bisect_right(segments, (value, BEYOND)) - 1
    if i >= 0 and segments[i][0] <= value <= segments[i][1]:
        return segments[i][2]
    return None

