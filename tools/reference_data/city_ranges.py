"""Address ranges of a MaxMind-format city database, listed by a walk of its
search tree (the reader itself only answers single addresses)."""

import maxminddb


def _records(buffer, node_count, record_size):
    """A function giving the two records (left, right) of node n."""
    if record_size == 24:
        def read(n):
            b = buffer[n * 6:n * 6 + 6]
            return int.from_bytes(b[0:3], "big"), int.from_bytes(b[3:6], "big")
    elif record_size == 28:
        def read(n):
            b = buffer[n * 7:n * 7 + 7]
            left = ((b[3] & 0xF0) << 20) | int.from_bytes(b[0:3], "big")
            right = ((b[3] & 0x0F) << 24) | int.from_bytes(b[4:7], "big")
            return left, right
    elif record_size == 32:
        def read(n):
            b = buffer[n * 8:n * 8 + 8]
            return int.from_bytes(b[0:4], "big"), int.from_bytes(b[4:8], "big")
    else:
        raise ValueError(f"record size {record_size}")
    return read


def walk(path, classify, skip=lambda first, last: False):
    """Yields (first, last, label) for the ranges whose record classify()
    maps to a label other than None, in address order, equal neighbours
    joined. A subtree whose whole range skip(first, last) rejects is not
    entered (an IPv6 tree holds the IPv4 one again under ::/96 and 2002::/16)."""
    reader = maxminddb.open_database(path, maxminddb.MODE_MMAP)
    meta = reader.metadata()
    bits = 32 if meta.ip_version == 4 else 128
    node_count = meta.node_count
    read = _records(reader._buffer, node_count, meta.record_size)
    labels = {}
    joined = None
    # Depth-first with the left child popped first: leaves come in address order.
    stack = [(0, 0, 0)]
    while stack:
        record, depth, start = stack.pop()
        last = start + (1 << (bits - depth)) - 1
        if record == node_count or skip(start, last):
            continue
        if record < node_count:
            left, right = read(record)
            stack.append((right, depth + 1, start | (1 << (bits - 1 - depth))))
            stack.append((left, depth + 1, start))
            continue
        if record not in labels:
            labels[record] = classify(reader._resolve_data_pointer(record))
        label = labels[record]
        if label is None:
            continue
        if joined and joined[2] == label and joined[1] + 1 == start:
            joined[1] = last
            continue
        if joined:
            yield tuple(joined)
        joined = [start, last, label]
    if joined:
        yield tuple(joined)
