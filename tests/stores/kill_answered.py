#!/usr/bin/env python3
"""Every visit whose 302 a client received is on disk: eight clients send
requests while the whois server accepts every query and never answers, and
the program is killed with SIGKILL at a random moment; the stores, reloaded by
--export, hold every visit answered. Then one damaged row line: --export
prints the other visits, tells the damage on stderr and ends with status 3,
leaving the files as they were; another, and headless start-up tells both on
stdout.
Everything runs on loopback. Prints the counts of each round."""

import argparse
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port  # noqa: E402

CLIENTS = 8


class HangingWhois(threading.Thread):
    """Accepts every connection and never answers."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.held = []

    def run(self):
        while True:
            conn, _ = self.sock.accept()
            self.held.append(conn)


def client(port, name, answered, stop):
    i = 0
    while not stop.is_set():
        document = f"/{name}-{i}"
        i += 1
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(f"GET {document} HTTP/1.0\r\nHost: x\r\n\r\n".encode())
                reply = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
        except OSError:
            continue
        if reply.startswith(b"HTTP/1.1 302 "):
            answered.append(document)


def start(program, workdir, whois, stdout=subprocess.DEVNULL, extra=()):
    """The program listening on a free port; another port when the one
    chosen was taken meanwhile (thousands of client ports come and go)."""
    for _ in range(5):
        port = free_port()
        process = subprocess.Popen(
            [program, "--headless", "--port", str(port), "--whois-host", "127.0.0.1",
             "--whois-port", str(whois.port), "--dump-file", os.path.join(workdir, "dump"),
             *extra],
            cwd=workdir, stdout=stdout, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, port
            except OSError:
                time.sleep(0.05)
        if process.poll() is None:
            sys.exit(f"the program does not listen on port {port}")
        error = process.stderr.read().decode()
    sys.exit(f"the program ended early with status {process.returncode}: {error}")


def export(program, workdir):
    out = subprocess.run([program, "--export", "json"], cwd=workdir, capture_output=True)
    return out.returncode, json.loads(out.stdout)["visits"], out.stderr.decode()


def round_(program, workdir, whois, number):
    answered = []
    stop = threading.Event()
    process, port = start(program, workdir, whois)
    clients = [threading.Thread(target=client, args=(port, f"r{number}c{c}", answered, stop))
               for c in range(CLIENTS)]
    for c in clients:
        c.start()
    time.sleep(random.uniform(0.2, 1.5))
    process.send_signal(signal.SIGKILL)
    process.wait()
    stop.set()
    for c in clients:
        c.join()
    status, visits, stderr = export(program, workdir)
    if status != 0:
        sys.exit(f"round {number}: --export ended with {status}: {stderr}")
    stored = {v["document"] for v in visits}
    missing = [d for d in answered if d not in stored]
    print(f"round {number}: 302s received {len(answered)}, visits reloaded "
          f"{sum(1 for v in visits if v['document'].startswith(f'/r{number}c'))}, "
          f"answered but missing {len(missing)}")
    if missing:
        sys.exit(f"round {number}: answered visits not stored: {missing[:10]}")
    return visits


def damage(workdir, document):
    """An unescaped '<' in the row line of the visit; returns its line number."""
    path = os.path.join(workdir, "Data", "info.xml")
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    target = next(i for i, line in enumerate(lines)
                  if b'Document="' + document.encode() + b'"' in line)
    lines[target] = lines[target].replace(b" key1=", b" <key1=")
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))
    return target + 1


def damaged_row(program, workdir, visits, whois):
    line = damage(workdir, visits[1]["document"])
    store = os.path.join(workdir, "Data", "info.xml")
    with open(store, "rb") as f:
        before = f.read()
    files = sorted(os.listdir(os.path.join(workdir, "Data")))
    status, again, stderr = export(program, workdir)
    with open(store, "rb") as f:
        if f.read() != before or sorted(os.listdir(os.path.join(workdir, "Data"))) != files:
            sys.exit("--export changed the store files")
    if status != 3:
        sys.exit(f"--export over a damaged row ended with {status}, not 3: {stderr}")
    if len(again) != len(visits) - 1 or visits[1]["document"] in {v["document"] for v in again}:
        sys.exit(f"--export over a damaged row gave {len(again)} visits of {len(visits)}")
    if "./Data/info.xml" not in stderr or "пропущено строк: 1" not in stderr \
            or f"в строке {line} " not in stderr:
        sys.exit(f"--export did not tell the damaged line {line}: {stderr}")

    # Headless, the status line on stdout tells both damaged lines, the
    # first one first.
    damage(workdir, visits[2]["document"])
    process, _ = start(program, workdir, whois, stdout=subprocess.PIPE)
    told = ""
    for text in process.stdout:
        if "пропущено строк" in text.decode():
            told = text.decode()
            break
    process.terminate()
    # stderr is drained, not left in its pipe: a sanitizer's report at the
    # exit would otherwise fill it and hold the program (and this test).
    _, stderr = process.communicate(timeout=120)
    if process.returncode != 0:
        print(f"headless ended with {process.returncode} at SIGTERM: {stderr.decode()[-2000:]}")
    if "./Data/info.xml" not in told or "пропущено строк: 2" not in told \
            or f"в строке {line} " not in told:
        sys.exit(f"headless did not tell the damaged line {line}: {told}")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    args.add_argument("--rounds", type=int, default=int(os.environ.get("ROUNDS", "4")))
    a = args.parse_args()
    whois = HangingWhois()
    whois.start()
    with tempfile.TemporaryDirectory() as workdir:
        visits = []
        for number in range(a.rounds):
            visits = round_(a.program, workdir, whois, number)
        damaged_row(a.program, workdir, visits, whois)
    print("every answered visit was stored")


if __name__ == "__main__":
    main()
