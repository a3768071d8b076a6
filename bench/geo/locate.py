#!/usr/bin/env python3
"""The reference tables as the user meets them: each figure is a new process.

A start with one address (`--locate 1.2.3.4`: the load of every reference
file, and the process around it), and `--locate -` on 50,000 mixed lines
(IPv4, IPv6 inside the shipped IPv6 ranges, IPv4-mapped IPv6), start
included, as lookups a second. Each is run several times after a warm-up and
printed as min / median / max, with the peak memory of the process; the
goals are a start of at most 0.25 s and 140,000 lookups a second.

Usage: locate.py --program build/app/Vantorel_lite --data data [--runs 5]
       locate.py --lines --data data   (the addresses alone, to stdout)
"""
import argparse
import ipaddress
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

START_GOAL_S = 0.25
LOOKUPS_GOAL = 140_000
LINES = 50_000


def mixed_lines(data):
    """The same 50,000 addresses on every run: a fixed seed."""
    with open(os.path.join(data, "BeginIP6.txt"), encoding="ascii") as f:
        begins = [int(line.split()[0]) for line in f if line.strip()]
    with open(os.path.join(data, "EndIP6.txt"), encoding="ascii") as f:
        ends = [int(line.split()[0]) for line in f if line.strip()]
    ranges = [(b, e) for b, e in zip(begins, ends) if b <= e]
    rng = random.Random(20261218)
    lines = []
    for k in range(LINES):
        kind = k % 10
        if kind < 5:
            lines.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        elif kind < 9:
            low, high = ranges[rng.randrange(len(ranges))]
            lines.append(str(ipaddress.IPv6Address(rng.randint(low, high))))
        else:
            lines.append("::ffff:" + str(ipaddress.IPv4Address(rng.getrandbits(32))))
    return "".join(line + "\n" for line in lines).encode("ascii")


def run(command, data, stdin_path):
    """Wall seconds and peak memory (MiB) of one new process."""
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=data, stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} ended with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_maxrss / 1024


def measure(command, data, stdin_path, runs):
    run(command, data, stdin_path)  # warm-up: the files into the page cache
    results = [run(command, data, stdin_path) for _ in range(runs)]
    return [w for w, _ in results], max(m for _, m in results)


def spread(values, fmt):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--lines", action="store_true", help="print the addresses alone")
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if args.lines:
        sys.stdout.buffer.write(mixed_lines(args.data))
        return
    if not args.program:
        parser.error("--program is needed")
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory() as tmp:
        addresses = os.path.join(tmp, "addresses.txt")
        # Made by a process of its own: a child's peak memory counts what it
        # shared with this one before it became the program.
        with open(addresses, "wb") as f:
            subprocess.run([sys.executable, __file__, "--lines", "--data", args.data],
                           stdout=f, check=True)

        walls, peak = measure([program, "--locate", "1.2.3.4"], args.data, os.devnull, args.runs)
        median = statistics.median(walls)
        print(f"start, --locate 1.2.3.4: {spread(walls, '{:.3f}')} s (min / median / max), "
              f"peak {peak:.1f} MiB; goal {START_GOAL_S} s, median/goal {median / START_GOAL_S:.2f}")

        walls, peak = measure([program, "--locate", "-"], args.data, addresses, args.runs)
        rates = [LINES / w for w in walls]
        median = statistics.median(rates)
        print(f"--locate - on {LINES} mixed lines: {spread(rates, '{:,.0f}')} lookups/s "
              f"(min / median / max), peak {peak:.1f} MiB; goal {LOOKUPS_GOAL:,}, "
              f"median/goal {median / LOOKUPS_GOAL:.2f}")


if __name__ == "__main__":
    main()
