#!/usr/bin/env python3
"""--visits-out in a headless run: each visit gets exactly one JSON line once
its whois (a server of this test), route trace (to 127.0.0.1) and capture
(a planted dump, or none) have ended; the line is the visit's object of
--export json plus its place; hostile header and whois bytes come out
escaped. After the file is renamed, SIGHUP makes a new one for later lines.
A second run writes to stdout, where only its own visit appears: visits
loaded from the stores are not written again. A reader that goes away (of
the status lines, of the visits' lines on stdout) is told once, and visits
go on being answered and stored; so are they while a FIFO's reader is
slow, and a FIFO no one reads is refused at the start. With --disk-full, the lines' file fills a
small tmpfs: lines wait and are written whole, in order, once there is
space again. Everything runs on loopback."""

import argparse
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import WhoisServer, free_port, wait_for_port  # noqa: E402

HOSTILE_HEADER = b'X-Evil: \x01\x1b"\\</script>\xff\xc0'
WHOIS_ANSWER = b'% test registry\r\nnetname: LOOPBACK\x07"\\\r\n'
# The script's dump for the visit of /hostile: its client and its query.
DUMP = (b"HTTP_X_FORWARDED_FOR=203.0.113.7\r\nQUERY_STRING=http://127.0.0.1/hostile\r\n"
        b"REMOTE_ADDR=127.0.0.1\r\n")


def start(args, workdir, whois, dump, out, stdout=None, stderr=subprocess.DEVNULL):
    port = free_port()
    if stdout is None:
        stdout = subprocess.PIPE if out == "-" else subprocess.DEVNULL
    process = subprocess.Popen(
        [args.program, "--headless", "--port", str(port), "--whois-host", "127.0.0.1",
         "--whois-port", str(whois.port), "--dump-file", dump, "--visits-out", out],
        cwd=workdir, stdout=stdout, stderr=stderr)
    wait_for_port(port, process)
    return process, port


class Told(threading.Thread):
    """The lines of a stream of the program (UTF-8), gathered as they come."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = []
        self.start()

    def run(self):
        for raw in self.stream:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def having(self, text):
        return [line for line in self.lines if text in line]

    def wait_for(self, text, what):
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            if self.having(text):
                return self.having(text)
            time.sleep(0.2)
        sys.exit(f"{what}: no line tells {text!r}; the last: {self.lines[-5:]}")


def stop(process, told=None):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)
    if told:
        told.join(timeout=10)
    if process.returncode != 0:
        sys.exit(f"the run ended with status {process.returncode}")


def exported(args, workdir):
    return json.loads(subprocess.run([args.program, "--export", "json"], cwd=workdir,
                                     capture_output=True, check=True).stdout)["visits"]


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


def lines_and_rotation(args, whois):
    with tempfile.TemporaryDirectory() as workdir:
        dump = os.path.join(workdir, "getevn.zelto")
        out = os.path.join(workdir, "visits.jsonl")
        process, port = start(args, workdir, whois, dump, out)
        try:
            visit(port, b"/hostile", HOSTILE_HEADER + b"\r\n")
            # The first capture, five seconds on, finds the script's dump.
            with open(dump + ".1", "wb") as f:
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
        stored = exported(args, workdir)

    positions = [v["position"] for v in written]
    if sorted(positions) != [0, 1, 2, 3]:
        sys.exit(f"each visit once: positions {positions}")
    for v in written:
        place = {k: v.pop(k) for k in ("place_code", "place")}
        if not all(isinstance(t, str) and t for t in place.values()):
            sys.exit(f"visit {v['position']}: no place: {place}")
        # The local time of the visit as this machine's zone reads it, in UTC.
        utc, instance = v.pop("time_utc"), v.pop("instance")
        local = time.strptime(v["time"], "%H:%M:%S %d.%m.%Y")
        if utc != time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.mktime(local))):
            sys.exit(f"visit {v['position']}: time_utc {utc!r} for {v['time']!r}")
        if instance != socket.gethostname():
            sys.exit(f"visit {v['position']}: instance {instance!r}, not the host name")
        if v != stored[v["position"]]:
            sys.exit(f"visit {v['position']}: line and export differ:\n{v}\n{stored[v['position']]}")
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


# A reader that goes away: (--visits-out, the stream whose reader it is,
# what stderr tells of it once, what it tells when the run ends).
READERS_GONE = [
    ("visits.jsonl", "status", "строки состояния больше не выводятся в stdout: Broken pipe", None),
    ("-", "lines", "читатель строк ушёл (Broken pipe)", "при завершении не записано строк: "),
]


def readers_gone(args, whois):
    for out, stream, told_once, told_at_end in READERS_GONE:
        with tempfile.TemporaryDirectory() as workdir:
            process, port = start(args, workdir, whois, os.path.join(workdir, "getevn.zelto"),
                                  out, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            stderr = Told(process.stderr)
            try:
                if out != "-":
                    process.stdout.readline()  # where the listener is
                process.stdout.close()
                visit(port, b"/first")
                visit(port, b"/second")
                stderr.wait_for(told_once, f"the {stream} reader gone")
                # The second visit's capture may come up to 50 ms after the
                # first's, grouped with the captures due after it.
                time.sleep(0.5)
                visit(port, b"/after")
            finally:
                stop(process, stderr)
            if len(stderr.having(told_once)) != 1:
                sys.exit(f"the {stream} reader gone: told {stderr.having(told_once)}")
            if told_at_end:
                # The third visit's line may still have been under investigation.
                end = stderr.wait_for(told_at_end, f"the {stream} reader gone, at the end")
                if int(end[0].split(told_at_end)[1].split(";")[0]) not in (2, 3):
                    sys.exit(f"the {stream} reader gone: {end}")
            documents = [v["document"] for v in exported(args, workdir)]
            if documents != ["/first", "/second", "/after"]:
                sys.exit(f"the {stream} reader gone: stored {documents}")
    print("readers gone: told once, visits answered and stored after")


def fifo_readers(args, whois):
    """A FIFO no one reads: the start says so and ends with status 1 instead
    of waiting at the open. A reader that reads nothing for a while: visits
    are still answered once the pipe is full, and every line comes whole
    once it reads."""
    with tempfile.TemporaryDirectory() as workdir:
        fifo = os.path.join(workdir, "visits.fifo")
        os.mkfifo(fifo)
        ended = subprocess.run(
            [args.program, "--headless", "--port", str(free_port()), "--visits-out", fifo],
            cwd=workdir, capture_output=True, timeout=20)
        if ended.returncode != 1 or b"a FIFO that no one reads" not in ended.stderr:
            sys.exit(f"a FIFO without a reader: status {ended.returncode}, {ended.stderr!r}")
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            process, port = start(args, workdir, whois, os.path.join(workdir, "getevn.zelto"),
                                  fifo)
            try:
                padding = b"X-Padding: " + b"p" * 2000 + b"\r\n"
                for n in range(100):  # some 200 KB of lines: more than a pipe holds
                    visit(port, b"/v%d" % n, padding)
                time.sleep(8)  # their lines are due now, and the pipe is full
                visit(port, b"/while-full")
                os.set_blocking(reader, True)
                got = b""
                deadline = time.monotonic() + 60
                while got.count(b"\n") < 101 and time.monotonic() < deadline:
                    got += os.read(reader, 1 << 16)
            finally:
                stop(process)
        finally:
            os.close(reader)
        documents = sorted(parse(line)["document"] for line in got.splitlines())
        if documents != sorted(["/v%d" % n for n in range(100)] + ["/while-full"]):
            sys.exit(f"a slow FIFO reader: {len(documents)} lines")
    print("FIFO readers: none told at the start; a slow one gets every line whole")


CLONE_NEWNS, MS_REC, MS_PRIVATE, MNT_DETACH = 0x20000, 0x4000, 0x40000, 2
LIBC = ctypes.CDLL(None, use_errno=True)


def mount_tmpfs(path):
    """A 64 KiB tmpfs at `path`, in a mount namespace of this process (gone
    with it); the reason when there can be none."""
    if os.geteuid() != 0:
        return "mounting a small tmpfs needs root"
    if LIBC.unshare(CLONE_NEWNS) != 0 or LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE,
                                                     None) != 0:
        return "no mount namespace: " + os.strerror(ctypes.get_errno())
    if LIBC.mount(b"tmpfs", os.fsencode(path), b"tmpfs", 0, b"size=64k") != 0:
        return "cannot mount a tmpfs: " + os.strerror(ctypes.get_errno())
    return None


def fill(path):
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"f" * 4096)
        except OSError:
            pass


EARLY, LATE = 3, 12
PAD = b"X-Pad: " + b"p" * 2000 + b"\r\n"  # a line of some 2.5 KB, torn across pages


def space_freed(process, out, filler):
    os.remove(filler)
    return [out]


def file_rotated(process, out, filler):
    os.rename(out, out + ".1")
    process.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 30
    while not os.path.exists(out) and time.monotonic() < deadline:
        time.sleep(0.1)
    os.remove(filler)
    return [out + ".1", out]


def program_ends(process, out, filler):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)
    return [out]


# How the waiting lines end: (name, what is done, what the status then tells
# of them, of the line written in part).
DISK_FULL = [
    ("space freed", space_freed, "записано с опозданием строк: ", "записанная не целиком, дописана"),
    ("file rotated", file_rotated, "записано с опозданием строк: ",
     "записанная не целиком, записана заново в новый файл"),
    ("program ends", program_ends, "при завершении не записано строк: ",
     "записанная не целиком, убрана из файла"),
]


def disk_full(args, whois, tmpfs):
    for name, action, told_count, told_torn in DISK_FULL:
        for f in os.listdir(tmpfs):
            os.remove(os.path.join(tmpfs, f))
        with tempfile.TemporaryDirectory() as workdir:
            out = os.path.join(tmpfs, "visits.jsonl")
            filler = os.path.join(tmpfs, "filler")
            process, port = start(args, workdir, whois, os.path.join(workdir, "getevn.zelto"),
                                  out, stdout=subprocess.PIPE)
            status = Told(process.stdout)
            try:
                for i in range(EARLY):
                    visit(port, b"/early-%d" % i, PAD)
                wait_lines(out, EARLY, f"{name}: the lines before the disk is full")
                fill(filler)
                for i in range(LATE):
                    visit(port, b"/late-%d" % i, PAD)
                status.wait_for("строки ждут записи в памяти", f"{name}: the disk full")
                # Every visit investigated (the capture ends last), and its line tried.
                deadline = time.monotonic() + 40
                while time.monotonic() < deadline and not (
                        len(visits := exported(args, workdir)) == EARLY + LATE
                        and all(v["environment"] for v in visits)):
                    time.sleep(0.5)
                time.sleep(1)
                with open(out, "rb") as f:
                    before = f.read()
                whole = before.count(b"\n")
                if before.endswith(b"\n"):
                    sys.exit(f"{name}: no line written in part: {len(before)} bytes")
                files = action(process, out, filler)
                if name != "program ends":
                    deadline = time.monotonic() + 40
                    while time.monotonic() < deadline and sum(
                            len(lines_of(f)) for f in files) < EARLY + LATE:
                        time.sleep(0.2)
            finally:
                if process.poll() is None:
                    stop(process)
                status.join(timeout=10)
            if process.returncode != 0:
                sys.exit(f"{name}: the run ended with status {process.returncode}")
            told = status.wait_for(told_count, name)
            if len(told) != 1 or f"{told_count}{EARLY + LATE - whole}" not in told[0] or \
                    told_torn not in told[0]:
                sys.exit(f"{name}: {whole} lines whole before; told {told}")
            written = [parse(line) for f in files for line in lines_of(f)]
            positions = sorted(v["position"] for v in written)
            if len(set(positions)) != len(positions) or \
                    not set(positions) <= set(range(EARLY + LATE)) or \
                    len(positions) != (whole if name == "program ends" else EARLY + LATE):
                sys.exit(f"{name}: {whole} lines whole before; lines of positions {positions}")
            if any(open(f, "rb").read()[-1:] != b"\n" for f in files):
                sys.exit(f"{name}: a file does not end with a whole line")
            print(f"{name}: {EARLY + LATE} visits, {whole} lines written at once, "
                  f"{EARLY + LATE - whole} waited; told: {told[0]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--disk-full", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        if args.disk_full:
            # Before any thread: a process with threads may not leave its namespace.
            reason = mount_tmpfs(scratch)
            if reason:
                print(f"skipped: {reason}")
                sys.exit(77)
        whois = WhoisServer(lambda query: WHOIS_ANSWER)
        whois.start()
        try:
            if args.disk_full:
                disk_full(args, whois, scratch)
            else:
                lines_and_rotation(args, whois)
                readers_gone(args, whois)
                fifo_readers(args, whois)
        finally:
            if args.disk_full:
                LIBC.umount2(os.fsencode(scratch), MNT_DETACH)


main()
