#!/usr/bin/env python3
"""The visit lines shipped into PostgreSQL by rsyslog, as the package's
examples set it up: Debian's rsyslog reads --visits-out (imfile) and writes
each line as a row (ompgsql) of the table vantorel-lite-visits.sql makes, in
a PostgreSQL 15 server of this test. A second instance of the program ships
through a second rsyslog over RELP to the first one, the collector.

On the way: the longest line the test can make (a 1 MiB environment of
control bytes, the whois answer at its bound, long headers), the lines'
file rotated with SIGHUP, the program killed with SIGKILL while visits are
under investigation and started again, the collector's rsyslog stopped and
started again, a line written twice. In the end every visit the program
answered is one row, the rows of both instances told apart by "instance",
the long line whole.

The example files are used as shipped; only their paths, ports, password and
the collector's address are replaced. Everything listens on loopback.
Usage: test_pipeline.py --program PATH --examples DIR   (as root)"""

import argparse
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import WhoisServer, free_port, wait_for_port  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"
RSYSLOG_MODULES = "/usr/lib/x86_64-linux-gnu/rsyslog"
PASSWORD = "pipeline-test"
# The whois answer at the program's bound (64 KiB), every byte escaped as
# \u0001 in the line: all lines are far above rsyslog's default 8 KiB. Its
# NUL is \u0000, which jsonb cannot hold.
WHOIS_ANSWER = b"% test registry\x00\r\n" + b"\x01" * (64 << 10)
LONG_DOCUMENT = b"/long"
MAX_DUMP = 1 << 20


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAIL: {why}", file=sys.stderr)
    print("0 passed, 1 failed")
    sys.exit(1)


class Postgres:
    """A PostgreSQL 15 cluster of the test, on 127.0.0.1 and a socket folder."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.data = os.path.join(folder, "data")
        self.sockets = os.path.join(folder, "sockets")
        self.process = None

    def as_postgres(self, command, **kwargs):
        return subprocess.run(["runuser", "-u", "postgres", "--"] + command,
                              capture_output=True, **kwargs)

    def start(self):
        os.makedirs(self.sockets)
        shutil.chown(self.folder, "postgres", "postgres")
        shutil.chown(self.sockets, "postgres", "postgres")
        made = self.as_postgres([f"{PG_BIN}/initdb", "-D", self.data, "-U", "postgres",
                                 "--auth-local=trust", "--auth-host=scram-sha-256",
                                 "-E", "UTF8", "--no-sync"])
        if made.returncode != 0:
            skip(f"PostgreSQL 15 cannot make a cluster here: {made.stderr.decode()[-200:]}")
        self.log = open(os.path.join(self.folder, "postgres.log"), "wb")
        # setpriv runs postgres in its own process: the signal to stop it
        # reaches it.
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups",
             f"{PG_BIN}/postgres", "-D", self.data,
             "-p", str(self.port), "-k", self.sockets, "-c", "listen_addresses=127.0.0.1",
             "-c", "fsync=off"], stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while self.psql("postgres", "SELECT 1", check=False) is None:
            if self.process.poll() is not None or time.monotonic() > deadline:
                skip("PostgreSQL 15 does not start here")
            time.sleep(0.2)

    def psql(self, db, sql, check=True, file=None):
        command = [f"{PG_BIN}/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                   "-h", self.sockets, "-p", str(self.port), "-d", db]
        command += ["-f", file] if file else ["-c", sql]
        done = self.as_postgres(command)
        if done.returncode != 0:
            if check:
                fail(f"psql {sql or file}: {done.stderr.decode()}")
            return None
        return done.stdout.decode()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # fast shutdown
            self.process.wait(timeout=30)


class Rsyslog:
    """rsyslogd in the foreground with a configuration of its own."""

    def __init__(self, folder, name, includes):
        self.folder = os.path.join(folder, name)
        os.makedirs(os.path.join(self.folder, "work"), exist_ok=True)
        self.config = os.path.join(self.folder, "rsyslog.conf")
        with open(self.config, "w") as f:
            f.write(f'global(workDirectory="{self.folder}/work")\n')
            for include in includes:
                f.write(f'include(file="{include}")\n')
        self.process = None

    def start(self):
        checked = subprocess.run(["rsyslogd", "-N1", "-f", self.config, "-M", RSYSLOG_MODULES],
                                 capture_output=True)
        if checked.returncode != 0:
            fail(f"rsyslogd -N1 {self.config}: {checked.stderr.decode()}")
        self.log = open(os.path.join(self.folder, "rsyslogd.log"), "ab")
        self.process = subprocess.Popen(
            ["rsyslogd", "-n", "-f", self.config, "-i", os.path.join(self.folder, "pid"),
             "-M", RSYSLOG_MODULES], stdout=self.log, stderr=subprocess.STDOUT)
        # The configuration was accepted above: an rsyslogd that ends at once
        # could not run on this machine.
        time.sleep(0.5)
        if self.process.poll() is not None:
            with open(os.path.join(self.folder, "rsyslogd.log"), "rb") as f:
                said = f.read().decode(errors="replace").strip().splitlines()
            skip(f"rsyslogd cannot start here: {said[-1] if said else self.process.returncode}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=60)


class Program:
    """One instance of the program, headless, with its lines' file."""

    def __init__(self, args, folder, instance, whois):
        self.args = args
        self.folder = folder
        self.instance = instance
        self.whois = whois
        os.makedirs(os.path.join(folder, "dump"))
        self.dump = os.path.join(folder, "dump", "getevn.zelto")
        self.out = os.path.join(folder, "visits.jsonl")
        self.answered = 0
        self.process = None

    def start(self):
        self.port = free_port()
        self.process = subprocess.Popen(
            [self.args.program, "--headless", "--port", str(self.port),
             "--whois-host", "127.0.0.1", "--whois-port", str(self.whois.port),
             "--dump-file", self.dump, "--visits-out", self.out, "--instance", self.instance],
            cwd=self.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)

    def visit(self, document, extra=b""):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET " + document + b" HTTP/1.1\r\nHost: test\r\n" + extra + b"\r\n")
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        if not answer.startswith(b"HTTP/1.1 302"):
            fail(f"{self.instance}: {document!r} not answered with 302: {answer[:80]!r}")
        self.answered += 1

    def visits(self, count, tag):
        for i in range(count):
            self.visit(f"/{tag}-{i}".encode())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)

    def lines(self):
        found = []
        for name in sorted(os.listdir(self.folder)):
            if name.startswith("visits.jsonl"):
                with open(os.path.join(self.folder, name), "rb") as f:
                    found += f.read().splitlines()
        return found

    def distinct_lines(self):
        return len(set(self.lines()))

    def wait_lines(self, count, what):
        deadline = time.monotonic() + 60
        while self.distinct_lines() < count:
            if time.monotonic() > deadline:
                fail(f"{self.instance}, {what}: {self.distinct_lines()} lines, not {count}")
            time.sleep(0.3)

    def exported_keys(self):
        done = subprocess.run([self.args.program, "--export", "json"], cwd=self.folder,
                              capture_output=True, check=True)
        return sorted((v["key"]) for v in json.loads(done.stdout)["visits"])


def example(args, name, folder, replacements):
    """The shipped example NAME, its site-specific values replaced."""
    with open(os.path.join(args.examples, name)) as f:
        text = f.read()
    for old, new in replacements:
        if old not in text:
            fail(f"{name} no longer has {old!r}")
        text = text.replace(old, new)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        skip("the pipeline runs PostgreSQL as its user and needs root")
    for need in [f"{PG_BIN}/postgres", f"{PG_BIN}/initdb", shutil.which("rsyslogd") or "/rsyslogd",
                 f"{RSYSLOG_MODULES}/ompgsql.so", f"{RSYSLOG_MODULES}/imrelp.so",
                 f"{RSYSLOG_MODULES}/omrelp.so", f"{RSYSLOG_MODULES}/imfile.so"]:
        if not os.path.exists(need):
            skip(f"{need} is not installed (tools/install-deps installs it)")
    try:
        pwd.getpwnam("postgres")
    except KeyError:
        skip("no user postgres")

    folder = tempfile.mkdtemp(prefix="vantorel-pipeline-")
    os.chmod(folder, 0o755)
    started = time.monotonic()
    step = lambda what: print(f"[{time.monotonic() - started:5.1f}s] {what}", flush=True)  # noqa: E731
    pg = Postgres(os.path.join(folder, "pg"))
    whois = WhoisServer(lambda query: WHOIS_ANSWER)
    whois.start()
    processes = []
    try:
        step("PostgreSQL 15 on 127.0.0.1")
        os.makedirs(pg.folder)
        pg.start()
        pg.psql("postgres", "CREATE DATABASE vantorel")
        pg.psql("vantorel", None, file=os.path.join(args.examples, "vantorel-lite-visits.sql"))
        pg.psql("vantorel", f"CREATE ROLE vantorel_rsyslog LOGIN PASSWORD '{PASSWORD}'; "
                "GRANT INSERT ON vantorel_visits, vantorel_visits_rejected TO vantorel_rsyslog")

        web1 = Program(args, os.path.join(folder, "web-1"), "web-1", whois)
        web2 = Program(args, os.path.join(folder, "web-2"), "web-2", whois)
        relp = free_port()
        conf = os.path.join(folder, "conf")
        os.makedirs(os.path.join(conf, "collector"))
        os.makedirs(os.path.join(conf, "forwarder"))
        # The collector: web-1's file read on its own machine, web-2's lines
        # over RELP, both into the database.
        collector = Rsyslog(folder, "collector", [
            example(args, "vantorel-lite-pgsql.conf", os.path.join(conf, "collector"),
                    [('port="5432"', f'port="{pg.port}"'), ('pass="change-me"', f'pass="{PASSWORD}"')]),
            example(args, "vantorel-lite-imfile.conf", os.path.join(conf, "collector"),
                    [("/var/log/vantorel-lite/visits.jsonl", web1.out)]),
            example(args, "vantorel-lite-collector.conf", os.path.join(conf, "collector"),
                    [('port="2514"', f'port="{relp}" address="127.0.0.1"')]),
        ])
        forwarder = Rsyslog(folder, "forwarder", [
            example(args, "vantorel-lite-forward.conf", os.path.join(conf, "forwarder"),
                    [('target="collector.example.org" port="2514"', f'target="127.0.0.1" port="{relp}"')]),
            example(args, "vantorel-lite-imfile.conf", os.path.join(conf, "forwarder"),
                    [("/var/log/vantorel-lite/visits.jsonl", web2.out)]),
        ])
        processes = [web1, web2, forwarder, collector]
        step("rsyslog: the collector and a forwarder over RELP; two instances of the program")
        collector.start()
        forwarder.start()
        web1.start()
        web2.start()

        step("the longest line: a 1 MiB environment of control bytes, long headers")
        web1.visit(LONG_DOCUMENT, b"X-Long: " + b'"' * 60000 + b"\r\n")
        head = (b"QUERY_STRING=http://127.0.0.1" + LONG_DOCUMENT + b"\r\nREMOTE_ADDR=127.0.0.1\r\nX=")
        with open(web1.dump + ".1", "wb") as f:
            f.write(head + b"\x01" * (MAX_DUMP - len(head) - 2) + b"\r\n")
        web1.visits(9, "first")
        web2.visits(5, "first")
        web1.wait_lines(10, "the first visits")
        # A line written twice, as a kill between a line and its journal
        # entry leaves it: one append, as the program writes.
        with open(web1.out, "ab") as f:
            f.write(web1.lines()[0] + b"\n")

        step("rotation: the file renamed and SIGHUP between visits")
        web1.visits(5, "before-rotation")
        os.rename(web1.out, web1.out + ".1")
        web1.process.send_signal(signal.SIGHUP)
        web1.visits(5, "after-rotation")
        web1.wait_lines(20, "around the rotation")

        step("SIGKILL while visits are under investigation, then a new start")
        web1.visits(5, "killed")
        web1.process.send_signal(signal.SIGKILL)
        web1.process.wait()
        owed = web1.answered - web1.distinct_lines()
        web1.start()
        web1.wait_lines(25, "after the kill")

        step("the collector's rsyslog stopped while visits come, then started again")
        collector.stop()
        web1.visits(5, "collector-away")
        web2.visits(5, "collector-away")
        web1.wait_lines(30, "while the collector is away")
        web2.wait_lines(10, "while the collector is away")
        collector.start()
        web1.visits(5, "last")
        web2.visits(5, "last")

        step("waiting for every visit in the table")
        expected = {"web-1": web1.answered, "web-2": web2.answered}
        deadline = time.monotonic() + 120
        while True:
            rows = dict(line.split("|") for line in pg.psql(
                "vantorel", "SELECT instance, count(*) FROM vantorel_visits GROUP BY 1").split())
            rows = {k: int(v) for k, v in rows.items()}
            if rows == expected or time.monotonic() > deadline:
                break
            time.sleep(1)
        if rows != expected:
            fail(f"rows by instance {rows}, visits answered {expected}")

        for program in (web1, web2):
            keys = [int(k) for k in pg.psql(
                "vantorel", f"SELECT key FROM vantorel_visits WHERE instance = '{program.instance}' "
                "ORDER BY key").split()]
            if keys != program.exported_keys():
                fail(f"{program.instance}: keys in the table {keys}, in the stores {program.exported_keys()}")
        rejected = pg.psql("vantorel", "SELECT count(*) FROM vantorel_visits_rejected").strip()
        if rejected != "0":
            fail(f"{rejected} lines rejected: {pg.psql('vantorel', 'SELECT reason FROM vantorel_visits_rejected')}")

        # The longest line, byte for byte as the program wrote it.
        longest = max(web1.lines(), key=len)
        visit = json.loads(longest)
        if visit["document"] != LONG_DOCUMENT.decode():
            fail(f"the longest line is not the long visit's: {visit['document']}")
        stored = pg.psql("vantorel", "SELECT line FROM vantorel_visits WHERE instance = 'web-1' "
                         f"AND key = {visit['key']}")
        if stored.rstrip("\n").encode() != longest:
            fail(f"the longest line ({len(longest)} bytes) came as {len(stored)} characters")
        if "\0" not in visit["whois"]:
            fail("the whois answer's NUL is not in the line")
        whois = pg.psql("vantorel", "SELECT left(visit->>'whois', 20) FROM vantorel_visits "
                        f"WHERE instance = 'web-1' AND key = {visit['key']}")
        if not whois.startswith("% test registry\ufffd"):
            fail(f"the NUL in the visit's jsonb: {whois!r}")
        if len(visit["environment"]) < MAX_DUMP - 200:
            fail(f"the long visit's environment has {len(visit['environment'])} characters")
        lines = len(web1.lines()) + len(web2.lines())
        total = sum(expected.values())
        print(f"FIGURE: pipeline: {total} visits answered ({expected['web-1']} web-1, {expected['web-2']} web-2), "
              f"{total} rows; {lines} lines written ({lines - total} written twice, kept once); "
              f"{owed} lines owed at the kill; the longest line {len(longest)} bytes, whole")
    finally:
        for process in processes:
            process.stop()
        pg.stop()
        if os.environ.get("KEEP_PIPELINE"):
            print(f"kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
