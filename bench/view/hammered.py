#!/usr/bin/env python3
"""The intake while the view is hammered: four local clients ask the visit
list with a new filter each time (two by document, two by browser: each one
a walk over the whole log), one more asks the statistics and reports, and an ordinary visitor asks
its 302 every 20 ms and times it. The same visitor is timed with the view
left alone in the same run, as the peer. Prints p50, p99 and max of both
and the ratio of the p99s; goal: p99 <= 100 ms and max <= 500 ms hammered.
The log is the big one of the store bench (98,000 visits, about 640 MB),
written first, with room for the visitor's visits.
Traffic stays on loopback."""

import argparse
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LOG_VISITS = 98_000  # of 100,001 a log holds; the visitor adds about 1,400


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(port, target, host):
    """The whole answer to one GET, or b"" when the connection failed."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        got = b""
        while chunk := s.recv(65536):
            got += chunk
        return got


def wait_for(port, process):
    for _ in range(600):
        if process.poll() is not None:
            sys.exit(f"the program ended with {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("the program never listened")


def visitor(port, seconds):
    """Milliseconds of each 302, one every 20 ms."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        answer = ask(port, "/news/index.html", "site")
        times.append((time.monotonic() - start) * 1000)
        if not answer.startswith(b"HTTP/1.1 302"):
            sys.exit(f"the visitor got {answer[:40]!r}")
        time.sleep(0.02)
    return times


def hammer(view, stop, counts, k):
    host = f"127.0.0.1:{view}"
    rng = random.Random(k)
    while not stop.is_set():
        if k < 4:
            # A new filter each time: a walk over the whole log, over every
            # header block for a browser.
            field = "document" if k < 2 else "browser"
            target = f"/api/visits?{field}={rng.randrange(1 << 30)}"
        else:
            target = rng.choice(["/api/stats", "/chart/hours.svg", "/events", "/map.png",
                                 f"/api/visit?n={rng.randrange(100000)}",
                                 f"/route.svg?n={rng.randrange(100000)}"])
        if ask(view, target, host).startswith(b"HTTP/1.1 200"):
            counts[k] += 1


def figures(times):
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return statistics.median(times), p99, times[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True, help="view_bench, which writes the log")
    parser.add_argument("--data", required=True, help="the shipped data folder")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(args.data):
            if name.endswith(".txt"):
                os.symlink(os.path.abspath(os.path.join(args.data, name)),
                           os.path.join(work, name))
        # Room for the visitor's visits: a full log would be archived at the
        # next visit, and the view would then walk an empty one.
        print(f"writing a log of {LOG_VISITS:,} visits ...", flush=True)
        subprocess.run([args.bench, "--write-log", work, str(LOG_VISITS)], check=True)
        port, view = free_port(), free_port()
        program = subprocess.Popen(
            [os.path.abspath(args.program), "--headless", "--port", str(port),
             "--view", str(view), "--whois-host", "127.0.0.1", "--whois-port", "9",
             "--dump-file", os.path.join(work, "dump")],
            cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(port, program)
            wait_for(view, program)
            quiet = figures(visitor(port, args.seconds / 2))
            stop = threading.Event()
            counts = [0] * 5
            clients = [threading.Thread(target=hammer, args=(view, stop, counts, k))
                       for k in range(5)]
            for c in clients:
                c.start()
            hammered = figures(visitor(port, args.seconds))
            stop.set()
            for c in clients:
                c.join()
        finally:
            program.terminate()
            program.wait()
    print(f"the visitor's 302 while four clients filter the view and one asks the rest "
          f"({sum(counts[:4])} filters, {counts[4]} other answers in {args.seconds:.0f} s)")
    print("  ms             p50      p99      max")
    print("  view alone  %7.2f  %7.2f  %7.2f" % quiet)
    print("  hammered    %7.2f  %7.2f  %7.2f   (goal: p99 100, max 500)" % hammered)
    print(f"  ratio of the p99s hammered/alone: {hammered[1] / quiet[1]:.2f}")


if __name__ == "__main__":
    main()
