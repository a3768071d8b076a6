#!/usr/bin/env python3
"""--visits-out in a headless run: each visit gets exactly one JSON line once
its whois (a server of this test), route trace (to 127.0.0.1) and capture
(a planted dump, or none) have ended; the line is the visit's object of
--export json plus its place; hostile header and whois bytes come out
escaped. After the file is renamed, SIGHUP makes a new one for later lines.
A second run writes to stdout, where only its own visit appears: visits
loaded from the stores are not written again. Everything runs on loopback."""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import WhoisServer, free_port, wait_for_port  # noqa: E402

HOSTILE_HEADER = b'X-Evil: \x01\x1b"\\</script>\xff\xc0'
WHOIS_ANSWER = b'% test registry\r\nnetname: LOOPBACK\x07"\\\r\n'
DUMP = b"REMOTE_ADDR=127.0.0.1\r\nHTTP_X_FORWARDED_FOR=203.0.113.7\r\n"


def start(args, workdir, whois, dump, out):
    port = free_port()
    process = subprocess.Popen(
        [args.program, "--headless", "--port", str(port), "--whois-host", "127.0.0.1",
         "--whois-port", str(whois.port), "--dump-file", dump, "--visits-out", out],
        cwd=workdir, stdout=subprocess.PIPE if out == "-" else subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    wait_for_port(port, process)
    return process, port


def visit(port, document, extra=b""):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET " + document + b" HTTP/1.1\r\nHost: test\r\n" + extra + b"\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 302"):
        sys.exit(f"visit {document!r} not answered with 302: {answer[:80]!r}")


def lines_of(path):
    try:
        with open(path, "rb") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait_lines(path, count, what):
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        if len(lines_of(path)) >= count:
            time.sleep(0.5)  # a line too many would come now
            return lines_of(path)
        time.sleep(0.2)
    sys.exit(f"{what}: {len(lines_of(path))} lines, not {count}")


def parse(line):
    # The line is the whole object: json.tool takes it as one document.
    checked = subprocess.run([sys.executable, "-m", "json.tool"], input=line,
                             capture_output=True)
    if checked.returncode != 0:
        sys.exit(f"not one JSON object: {line!r}: {checked.stderr!r}")
    return json.loads(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    whois = WhoisServer(lambda query: WHOIS_ANSWER)
    whois.start()

    with tempfile.TemporaryDirectory() as workdir:
        dump = os.path.join(workdir, "getevn.zelto")
        out = os.path.join(workdir, "visits.jsonl")
        process, port = start(args, workdir, whois, dump, out)
        try:
            visit(port, b"/hostile", HOSTILE_HEADER + b"\r\n")
            # The first capture, five seconds on, finds the script's dump.
            with open(dump, "wb") as f:
                f.write(DUMP)
            visit(port, b"/plain")
            first = wait_lines(out, 2, "first two visits")
            os.rename(out, out + ".1")
            process.send_signal(signal.SIGHUP)
            time.sleep(0.5)
            visit(port, b"/after-rotation")
            later = wait_lines(out, 1, "the visit after SIGHUP")
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
        if process.returncode != 0:
            sys.exit(f"the first run ended with status {process.returncode}")
        if len(lines_of(out + ".1")) != 2 or len(later) != 1:
            sys.exit(f"rotation: {len(lines_of(out + '.1'))} lines before, {len(later)} after")

        # A second run, to stdout: the three stored visits are not written again.
        process, port = start(args, workdir, whois, dump, "-")
        try:
            visit(port, b"/second-run")
            deadline = time.monotonic() + 40
            line = b""
            while not line and time.monotonic() < deadline:
                line = process.stdout.readline()
        finally:
            process.send_signal(signal.SIGTERM)
            rest, _ = process.communicate(timeout=30)
        if process.returncode != 0:
            sys.exit(f"the second run ended with status {process.returncode}")
        stdout_lines = [line] + rest.splitlines()

        written = [parse(l) for l in first + later + stdout_lines]
        exported = json.loads(subprocess.run([args.program, "--export", "json"], cwd=workdir,
                                             capture_output=True, check=True).stdout)["visits"]

    positions = [v["position"] for v in written]
    if sorted(positions) != [0, 1, 2, 3]:
        sys.exit(f"each visit once: positions {positions}")
    for v in written:
        place = {k: v.pop(k) for k in ("place_code", "place")}
        if not all(isinstance(t, str) and t for t in place.values()):
            sys.exit(f"visit {v['position']}: no place: {place}")
        if v != exported[v["position"]]:
            sys.exit(f"visit {v['position']}: line and export differ:\n{v}\n{exported[v['position']]}")
        if v["whois"] != WHOIS_ANSWER.decode("cp1251"):
            sys.exit(f"visit {v['position']}: whois {v['whois']!r}")
        if v["environment"] == "":
            sys.exit(f"visit {v['position']}: capture not ended")
    by_document = {v["document"]: v for v in written}
    if "HTTP_X_FORWARDED_FOR=203.0.113.7" not in by_document["/hostile"]["environment"]:
        sys.exit(f"the planted dump is not in the first visit: {by_document['/hostile']}")
    if HOSTILE_HEADER.decode("cp1251") not in by_document["/hostile"]["headers"]:
        sys.exit(f"hostile header bytes changed: {by_document['/hostile']['headers']!r}")
    raw = next(l for l in first if b'"document":"/hostile"' in l)
    if b"\\u0001\\u001b\\\"\\\\" not in raw:
        sys.exit(f"control bytes not escaped: {raw!r}")
    print(f"{len(written)} visits, one line each; rotation and stdout runs as expected")


main()
