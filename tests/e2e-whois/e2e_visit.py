#!/usr/bin/env python3
"""One visit, the whole road: a client asks Vantorel_lite for a page, follows
the 302 through getenv.exe on a real lighttpd to the page; the visit's whois
answer comes from a whois server of this test, and five seconds later its
environment holds what the script dumped, with the client's X-Forwarded-For
on the proxy line. Everything runs on loopback."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PAGE = b"<html><body>news of the day</body></html>\n"
FORWARDED_FOR = "203.0.113.9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"{what} ended early with status {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"{what} does not listen on port {port}")


class WhoisServer(threading.Thread):
    """Answers every query with a text naming the query."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.queries = []

    def run(self):
        while True:
            conn, _ = self.sock.accept()
            with conn:
                query = b""
                while not query.endswith(b"\r\n"):
                    chunk = conn.recv(1024)
                    if not chunk:
                        break
                    query += chunk
                self.queries.append(query)
                conn.sendall(b"% test registry\r\nnetname: LOOPBACK-TEST\r\nquery: " + query)

    @staticmethod
    def answer_for(query):
        return "% test registry\r\nnetname: LOOPBACK-TEST\r\nquery: " + query


def start_lighttpd(lighttpd, cgi, root, port, dump):
    docroot = os.path.join(root, "site")
    os.makedirs(os.path.join(docroot, "www"))
    with open(os.path.join(docroot, "news.html"), "wb") as f:
        f.write(PAGE)
    shutil.copy(cgi, os.path.join(docroot, "www", "getenv.exe"))
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""
server.document-root = "{docroot}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ("mod_cgi", "mod_setenv")
server.errorlog = "{root}/lighttpd-error.log"
cgi.assign = (".exe" => "")
setenv.add-environment = ("VANTOREL_DUMP_FILE" => "{dump}")
mimetype.assign = (".html" => "text/html")
""")
    return subprocess.Popen([lighttpd, "-D", "-f", conf])


def stored_visits(program, workdir):
    out = subprocess.run([program, "--export", "json"], cwd=workdir, check=True,
                         capture_output=True)
    return json.loads(out.stdout)["visits"]


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    args.add_argument("--cgi", required=True)
    args.add_argument("--lighttpd", required=True)
    a = args.parse_args()
    a.program, a.cgi = os.path.abspath(a.program), os.path.abspath(a.cgi)

    root = tempfile.mkdtemp(prefix="vantorel-e2e-")
    os.chmod(root, 0o755)
    dumpdir = os.path.join(root, "dump")
    os.mkdir(dumpdir)
    dump = os.path.join(dumpdir, "getevn.zelto")
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)

    whois = WhoisServer()
    whois.start()
    web_port, our_port = free_port(), free_port()
    processes = []
    try:
        web = start_lighttpd(a.lighttpd, a.cgi, root, web_port, dump)
        processes.append(web)
        wait_for_port(web_port, web, "lighttpd")
        program = subprocess.Popen(
            [a.program, "--headless", "--port", str(our_port),
             "--server-address", f"http://127.0.0.1:{web_port}",
             "--whois-host", "127.0.0.1", "--whois-port", str(whois.port),
             "--dump-file", dump],
            cwd=workdir, stdout=open(os.path.join(root, "out.txt"), "wb"))
        processes.append(program)
        wait_for_port(our_port, program, "Vantorel_lite")

        request = urllib.request.Request(f"http://127.0.0.1:{our_port}/news.html?id=5",
                                         headers={"X-Forwarded-For": FORWARDED_FOR})
        with urllib.request.urlopen(request, timeout=30) as reply:
            body = reply.read()
            final_url = reply.geturl()
        assert body == PAGE, body
        assert final_url == f"http://127.0.0.1:{web_port}/news.html", final_url
        assert os.path.exists(dump), "getenv.exe left no dump"

        # The capture reads and deletes the dump five seconds after the visit.
        deadline = time.monotonic() + 30
        while os.path.exists(dump) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert not os.path.exists(dump), "the dump was not taken"
        assert whois.queries == [b"127.0.0.1\r\n"], whois.queries

        program.send_signal(signal.SIGTERM)
        assert program.wait(timeout=30) == 0, program.returncode
        with open(os.path.join(root, "out.txt"), encoding="utf-8") as out:
            first = out.readline()
        assert first == f"Vantorel_lite: HTTP listener on 0.0.0.0:{our_port} (every address)\n", first

        visits = stored_visits(a.program, workdir)
        assert len(visits) == 1, visits
        visit = visits[0]
        assert visit["ip"] == "127.0.0.1", visit
        assert visit["whois"] == WhoisServer.answer_for("127.0.0.1\r\n"), visit["whois"]
        env = visit["environment"].split("\r")
        assert env[-1] == "", env
        assert env[-3] == f"Proxy: X-Forwarded-For: {FORWARDED_FOR}", env
        assert "REMOTE_ADDR=127.0.0.1" in env, env
        assert f"QUERY_STRING=http://127.0.0.1:{web_port}/news.html" in env, env
        print("one visit went the whole road")
    finally:
        for p in processes:
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
