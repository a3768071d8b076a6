#!/usr/bin/env python3
"""The intake with a browser watching the view, against the same intake with
the browser on a blank page, alternating in one run: ab with one request per
connection against the program's visitor port, while headless Chromium shows
the live visit list (or the statistics) on the view's port. Prints requests
per second of each and the ratio watched/unwatched (goal: at least 0.9).
Then a flood: the open list page's script heap before and after it, and the
rows it holds. Traffic stays on loopback."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "view"))
from browser_view import Browser, viewed_program  # noqa: E402


def ab(port, requests, concurrency, path="/news/index.html"):
    out = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency),
                          f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True).stdout
    return float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))


def heap(browser):
    metrics = browser.page("Performance.getMetrics")["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "JSHeapUsedSize")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--requests", type=int, default=4000)
    parser.add_argument("--concurrency", type=int, default=20)
    args = parser.parse_args()
    program_path = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["cp", "-r", *[os.path.join(args.data, n) for n in os.listdir(args.data)],
                        work], check=True)
        program, base = viewed_program(program_path, work, "127.0.0.1")
        browser = Browser("/usr/bin/chromium", os.path.join(work, "profile"))
        try:
            rps = {"blank page": [], "list page": [], "statistics": []}
            pages = {"blank page": "about:blank", "list page": base + "/",
                     "statistics": base + "/stats.html"}
            for _ in range(args.rounds):
                for name, url in pages.items():
                    browser.open(url)
                    time.sleep(1)
                    rps[name].append(ab(program.port, args.requests, args.concurrency))
            print(f"intake with a browser watching the view: {args.rounds} rounds of "
                  f"{args.requests} requests, concurrency {args.concurrency}, alternating")
            blank = statistics.median(rps["blank page"])
            for name, figures in rps.items():
                ratios = [w / b for w, b in zip(figures, rps["blank page"])]
                print(f"  {name:12} {statistics.median(figures):8.0f} req/s"
                      f"  ratio to the blank page {statistics.median(ratios):.3f}")

            browser.open(base + "/")
            browser.wait("document.querySelectorAll('#visits tbody tr').length === 50",
                         "the list page")
            browser.page("Performance.enable")
            browser.page("HeapProfiler.collectGarbage")
            before = heap(browser)
            started = time.monotonic()
            flood = ab(program.port, 20000, args.concurrency, "/flood")
            time.sleep(1.5)
            browser.page("HeapProfiler.collectGarbage")
            after = heap(browser)
            rows = browser.run("document.querySelectorAll('#visits tbody tr').length")
            newest = browser.run("document.querySelector('#visits tbody tr').dataset.n")
            print(f"flood: 20000 visits at {flood:.0f} req/s "
                  f"({time.monotonic() - started:.1f} s); the list page's script heap "
                  f"{before / 1e6:.2f} MB before, {after / 1e6:.2f} MB after; "
                  f"{rows} rows held, the newest visit {newest}; blank-page intake {blank:.0f}")
        finally:
            browser.close()
            program.stop()


if __name__ == "__main__":
    main()
