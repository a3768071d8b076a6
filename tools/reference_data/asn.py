"""The network of an address: the AS number and organisation files, written
from @ip-location-db/asn's ranges as they are (no reduction: a lookup matches
the source's ranges exactly), and their figures.
Usage: asn.py NODE_MODULES OUTPUT_DIR   (the ASN files alone)"""

import csv
import os
import sys

# Rows the program's AS tables hold, per family; the source has some 412,000
# IPv4 and 103,000 IPv6 ranges.
RANGE_CAPACITY = 1000001
NAME_CAPACITY = 1000001
PACKAGE = ("@ip-location-db", "asn")
# Characters that would end or cut an entry of a line file.
UNUSABLE = ("\n", "\r", "\t", "\x1a")


def read_rows(path):
    """(first, last, AS number, organisation) in the source's order."""
    with open(path, newline="", encoding="utf-8") as f:
        return [(int(first), int(last), int(number), org) for first, last, number, org in csv.reader(f)]


def names_of(rows):
    """One organisation per AS number; the source never gives two."""
    names = {}
    for _, _, number, org in rows:
        if names.setdefault(number, org) != org:
            raise SystemExit(f"AS{number} has two organisations: {names[number]!r}, {org!r}")
    return names


def check(rows, family):
    if len(rows) > RANGE_CAPACITY:
        raise SystemExit(f"{len(rows)} IPv{family} AS ranges, more than the tables hold")
    for first, last, number, org in rows:
        if first > last or not 0 < number < 1 << 32 or not org or any(c in org for c in UNUSABLE):
            raise SystemExit(f"unusable IPv{family} AS row {first},{last},{number},{org!r}")


def write_text(path, lines, encoding="ascii"):
    with open(path, "wb") as f:
        f.write("".join(line + "\n" for line in lines).encode(encoding))


def write_family(out, rows, suffix):
    write_text(os.path.join(out, f"AsnBeginIP{suffix}.txt"), [str(r[0]) for r in rows])
    write_text(os.path.join(out, f"AsnEndIP{suffix}.txt"), [str(r[1]) for r in rows])
    write_text(os.path.join(out, f"AsnNumber{suffix}.txt"), [str(r[2]) for r in rows])


def make(modules, out):
    """Writes the seven files and returns the lines of figures to print."""
    package = os.path.join(modules, *PACKAGE)
    rows4 = read_rows(os.path.join(package, "asn-ipv4-num.csv"))
    rows6 = read_rows(os.path.join(package, "asn-ipv6-num.csv"))
    check(rows4, 4)
    check(rows6, 6)
    names = names_of(rows4 + rows6)
    if len(names) > NAME_CAPACITY:
        raise SystemExit(f"{len(names)} AS numbers, more than the tables hold")
    write_family(out, rows4, "")
    write_family(out, rows6, "6")
    # Sorted by number: the program finds a name by a binary search.
    write_text(os.path.join(out, "AsnName.txt"), [f"{n}\t{names[n]}" for n in sorted(names)], "utf-8")
    sizes = sum(os.path.getsize(os.path.join(out, f"Asn{kind}{suffix}.txt"))
                for kind in ("BeginIP", "EndIP", "Number") for suffix in ("", "6"))
    sizes += os.path.getsize(os.path.join(out, "AsnName.txt"))
    return [f"AS ranges: {len(rows4)} IPv4, {len(rows6)} IPv6 (exact, as the source has them); "
            f"{len(names)} AS numbers with their organisations; {sizes} bytes in the seven files"]


if __name__ == "__main__":
    for line in make(*sys.argv[1:3]):
        print(line)
