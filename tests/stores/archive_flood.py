#!/usr/bin/env python3
"""Logs that fill and start anew under a flood: the program runs headless with
a log of a few visits while eight clients send requests (and SIGUSR1 asks for
a new log meanwhile); after it ends, every visit whose 302 a client received
is in exactly one log, the current one or an archive, each log's keys run
from 1, and no switch is left half done. --export and --report read the
archives through --log and leave every file as it was. --visits-out
writes one line for each visit of an archived log, made at the switch when its
investigations were still under way (the whois server here never answers).
The log's view, made anew at each switch, lists and counts the visits of one
log, the one current when it was asked.
Everything runs on loopback. Prints the counts."""

import argparse
from collections import Counter
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from kill_answered import HangingWhois, client, free_port, start

CLIENTS = 8
CAPACITY = 40


def logs_of(workdir):
    data = os.path.join(workdir, "Data")
    archive = os.path.join(data, "Archive")
    names = sorted(os.listdir(archive)) if os.path.isdir(archive) else []
    return [data] + [os.path.join(archive, name) for name in names]


def files_digest(workdir):
    digest = {}
    for root, _, files in os.walk(os.path.join(workdir, "Data")):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                digest[path] = hashlib.sha256(f.read()).hexdigest()
    return digest


def export(program, workdir, folder):
    out = subprocess.run([program, "--export", "json", "--log", folder], cwd=workdir,
                         capture_output=True)
    if out.returncode != 0:
        sys.exit(f"--export --log {folder} ended with {out.returncode}: {out.stderr.decode()}")
    return json.loads(out.stdout)["visits"]


def view_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as answer:
        return json.load(answer)


def view_state(port):
    """The documents the view lists and those its statistics count, asked
    again until no switch came between the questions."""
    for _ in range(20):
        before = view_json(port, "/api/stats")
        rows = view_json(port, "/api/visits?size=200")["rows"]
        after = view_json(port, "/api/stats")
        if before == after:
            return {row["document"] for row in rows}, {d for d, _ in after["documents"]}
        time.sleep(0.1)
    sys.exit("the view kept changing after the flood had ended")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    args.add_argument("--seconds", type=float, default=3.0)
    a = args.parse_args()
    whois = HangingWhois()
    whois.start()
    with tempfile.TemporaryDirectory() as workdir:
        view_port = free_port()
        process, port = start(a.program, workdir, whois,
                              extra=["--test-log-capacity", str(CAPACITY),
                                     "--view", f"127.0.0.1:{view_port}",
                                     "--visits-out", os.path.join(workdir, "lines")])
        answered = []
        stop = threading.Event()
        clients = [threading.Thread(target=client, args=(port, f"c{n}", answered, stop))
                   for n in range(CLIENTS)]
        for c in clients:
            c.start()
        time.sleep(a.seconds / 4)
        view_json(view_port, "/api/stats")  # counts a log that will be archived
        time.sleep(a.seconds / 4)
        process.send_signal(signal.SIGUSR1)
        time.sleep(a.seconds / 2)
        stop.set()
        for c in clients:
            c.join()
        viewed, counted = view_state(view_port)
        process.terminate()
        if process.wait(timeout=60) != 0:
            sys.exit(f"the program ended with {process.returncode}")

        logs = logs_of(workdir)
        if any(name.endswith(".part") for name in logs):
            sys.exit(f"a switch was left half done: {logs}")
        before = files_digest(workdir)
        stored = {}
        holds = {}
        for folder in logs:
            visits = export(a.program, workdir, folder)
            keys = [v["key"] for v in visits]
            if keys != list(range(1, len(keys) + 1)):
                sys.exit(f"{folder}: keys are not 1 to {len(keys)}: {keys[:20]}")
            for v in visits:
                stored.setdefault(v["document"], []).append(folder)
            holds[folder] = {v["document"] for v in visits}
        twice = {d: f for d, f in stored.items() if len(f) > 1}
        missing = [d for d in answered if d not in stored]
        print(f"302s received {len(answered)}, logs {len(logs)}, visits stored {len(stored)}")
        if twice or missing:
            sys.exit(f"stored twice {list(twice.items())[:5]}, answered but missing {missing[:5]}")
        shown = [f for f, documents in holds.items() if documents == viewed]
        if not shown or not counted <= holds[shown[0]]:
            sys.exit(f"the view lists {sorted(viewed)[:5]} and counts {sorted(counted)[:5]}, "
                     f"which no one log holds")
        if len(logs) < 4:
            sys.exit(f"the flood filled only {len(logs) - 1} logs")
        with open(os.path.join(workdir, "lines"), encoding="utf-8") as f:
            lines = Counter(json.loads(line)["document"] for line in f)
        archived = [d for d, f in stored.items() if f[0] != logs[0]]
        unwritten = [d for d in archived if lines[d] != 1]
        if unwritten or any(n > 1 for n in lines.values()):
            sys.exit(f"archived visits without exactly one line: {unwritten[:5]}")
        print(f"lines written {lines.total()}, of which for archived visits {len(archived)}")

        archive = logs[1]
        first = export(a.program, workdir, archive)[0]
        out = subprocess.run([a.program, "--report", "0", "--log", archive], cwd=workdir,
                             capture_output=True)
        # No reference files here: the report's place stays unknown (status 1),
        # but the visit comes from the archive and no store is blamed.
        report = json.loads(out.stdout)
        if first["document"] not in report["Requestlbl"] or ".xml" in out.stderr.decode():
            sys.exit(f"--report 0 --log {archive}: {report} {out.stderr.decode()}")
        if files_digest(workdir) != before:
            sys.exit("--export or --report changed the store files")
    print("every answered visit is in exactly one log")


if __name__ == "__main__":
    main()
