#!/usr/bin/env python3
"""One visit, the whole road: a client asks Vantorel_lite for a page, follows
the 302 through getenv.exe on a real lighttpd to the page; the visit's whois
answer comes from a whois server of this test, and five seconds later its
environment holds what the script dumped, with the client's X-Forwarded-For
on the proxy line. Once over IPv4 and once over IPv6, where the web server,
the program and the whois server are all at [::1], and once more over IPv4
with --pass-query, where the page is asked for with the visitor's query. Then a browser's road:
headless Chromium asks the program over HTTPS alone (--port off), trusting
only the test's certificate, and follows the 302 to the page. Everything
runs on loopback."""

import argparse
import base64
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import (WhoisServer, free_port, make_pair, start_lighttpd,  # noqa: E402
                      terminate, url_host, wait_for_port)

PAGE = b"<html><body>news of the day</body></html>\n"
QUERY = "id=5&q=caf%C3%A9+x"
FORWARDED_FOR = "203.0.113.9"


def whois_answer(query):
    """The test registry's answer, naming the query."""
    return b"% test registry\r\nnetname: LOOPBACK-TEST\r\nquery: " + query


def stored_visits(program, workdir):
    out = subprocess.run([program, "--export", "json"], cwd=workdir, check=True,
                         capture_output=True)
    return json.loads(out.stdout)["visits"]


def visit_once(a, host, pass_query=False):
    """The whole road over one loopback address; the program listens on every
    address of both families. Under --pass-query the query goes on to the
    page, and the visit keeps it."""
    root = tempfile.mkdtemp(prefix="vantorel-e2e-")
    os.chmod(root, 0o755)
    dumpdir = os.path.join(root, "dump")
    os.mkdir(dumpdir)
    dump = os.path.join(dumpdir, "getevn.zelto")
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)

    whois = WhoisServer(whois_answer, host)
    whois.start()
    web_port, our_port = free_port(host), free_port(host)
    web = url_host(host)
    processes = []
    try:
        lighttpd = start_lighttpd(a.lighttpd, a.cgi, root, web_port, dump, host,
                                  {"news.html": PAGE})
        processes.append(lighttpd)
        wait_for_port(web_port, lighttpd, "lighttpd", host)
        program = subprocess.Popen(
            [a.program, "--headless", "--port", str(our_port),
             "--server-address", f"http://{web}:{web_port}",
             "--whois-host", host, "--whois-port", str(whois.port),
             "--dump-file", dump] + (["--pass-query"] if pass_query else []),
            cwd=workdir, stdout=open(os.path.join(root, "out.txt"), "wb"))
        processes.append(program)
        wait_for_port(our_port, program, "Vantorel_lite", host)

        page = "/news.html" + (f"?{QUERY}" if pass_query else "")
        request = urllib.request.Request(f"http://{web}:{our_port}/news.html?{QUERY}",
                                         headers={"X-Forwarded-For": FORWARDED_FOR})
        with urllib.request.urlopen(request, timeout=30) as reply:
            body = reply.read()
            final_url = reply.geturl()
        assert body == PAGE, body
        assert final_url == f"http://{web}:{web_port}{page}", final_url
        # Each call of the script leaves a file of its own beside the name.
        assert glob.glob(dump + ".*"), "getenv.exe left no dump"

        # The capture reads and deletes the dump five seconds after the visit.
        deadline = time.monotonic() + 30
        while glob.glob(dump + ".*") and time.monotonic() < deadline:
            time.sleep(0.2)
        assert not glob.glob(dump + ".*"), "the dump was not taken"
        assert whois.queries == [f"{host}\r\n".encode()], whois.queries

        program.send_signal(signal.SIGTERM)
        assert program.wait(timeout=30) == 0, program.returncode
        with open(os.path.join(root, "out.txt"), encoding="utf-8") as out:
            first = out.readline()
        assert first == f"Vantorel_lite: HTTP listener on [::]:{our_port} (every address, IPv6 and IPv4)\n", first

        visits = stored_visits(a.program, workdir)
        assert len(visits) == 1, visits
        visit = visits[0]
        assert visit["ip"] == host, visit
        assert (visit["document"], visit["query"]) == ("/news.html", QUERY if pass_query else ""), visit
        assert visit["whois"] == whois_answer(f"{host}\r\n".encode()).decode(), visit["whois"]
        env = visit["environment"].split("\r")
        assert env[-1] == "", env
        assert env[-3] == f"Proxy: X-Forwarded-For: {FORWARDED_FOR}", env
        assert f"REMOTE_ADDR={host}" in env, env
        # lighttpd passes the query on with an IPv6 literal's brackets encoded.
        query = [line for line in env if line.startswith("QUERY_STRING=")]
        assert [urllib.parse.unquote(q) for q in query] == [
            urllib.parse.unquote(f"QUERY_STRING=http://{web}:{web_port}{page}")], env
        print(f"one visit over {host} went the whole road" + (" with its query" if pass_query else ""))
    finally:
        terminate(processes)
        shutil.rmtree(root, ignore_errors=True)


def spki_hash(cert):
    """The base64 SHA-256 of the certificate's public key, as Chromium's
    --ignore-certificate-errors-spki-list wants it."""
    key = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-pubkey"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def browser_over_https(a):
    """Chromium through the program's HTTPS 302 to lighttpd's page."""
    root = tempfile.mkdtemp(prefix="vantorel-e2e-tls-")
    os.chmod(root, 0o755)
    os.mkdir(os.path.join(root, "dump"))
    dump = os.path.join(root, "dump", "getevn.zelto")
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)
    cert, key = make_pair(root, "site")
    whois = WhoisServer(whois_answer)
    whois.start()
    web_port, tls_port = free_port(), free_port()
    processes = []
    try:
        lighttpd = start_lighttpd(a.lighttpd, a.cgi, root, web_port, dump,
                                  pages={"news.html": PAGE})
        processes.append(lighttpd)
        wait_for_port(web_port, lighttpd, "lighttpd")
        out = os.path.join(root, "out.txt")
        program = subprocess.Popen(
            [a.program, "--headless", "--port", "off", "--tls-port", str(tls_port),
             "--tls-cert", cert, "--tls-key", key,
             "--server-address", f"http://127.0.0.1:{web_port}",
             "--whois-host", "127.0.0.1", "--whois-port", str(whois.port), "--dump-file", dump],
            cwd=workdir, stdout=open(out, "wb"))
        processes.append(program)
        wait_for_port(tls_port, program)
        browser = subprocess.run(
            [a.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             f"--user-data-dir={os.path.join(root, 'profile')}",
             f"--ignore-certificate-errors-spki-list={spki_hash(cert)}",
             "--dump-dom", f"https://127.0.0.1:{tls_port}/news.html"],
            capture_output=True, timeout=60)
        assert b"news of the day" in browser.stdout, (browser.stdout, browser.stderr[-2000:])

        program.send_signal(signal.SIGTERM)
        assert program.wait(timeout=30) == 0, program.returncode
        with open(out, encoding="utf-8") as lines:
            first = lines.readline()
        # The plain listener is off: the HTTPS one is the only one told.
        assert "HTTPS listener on" in first and str(tls_port) in first, first
        assert "HTTP listener" not in open(out, encoding="utf-8").read()
        visits = stored_visits(a.program, workdir)
        assert [(v["ip"], v["document"]) for v in visits] == [("127.0.0.1", "/news.html")], visits
        print("Chromium went over HTTPS through the 302 to the page")
    finally:
        terminate(processes)
        shutil.rmtree(root, ignore_errors=True)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    args.add_argument("--cgi", required=True)
    args.add_argument("--lighttpd", required=True)
    args.add_argument("--chromium", default="/usr/bin/chromium")
    a = args.parse_args()
    a.program, a.cgi = os.path.abspath(a.program), os.path.abspath(a.cgi)
    visit_once(a, "127.0.0.1")
    visit_once(a, "127.0.0.1", pass_query=True)
    if os.access(a.chromium, os.X_OK):
        browser_over_https(a)
    else:
        print(f"SKIP: the browser's road: no browser at {a.chromium}")
    try:
        free_port("::1")
    except OSError as e:
        print(f"SKIP: the visit over IPv6: no [::1] here ({e})")
        return
    visit_once(a, "::1")


if __name__ == "__main__":
    main()
