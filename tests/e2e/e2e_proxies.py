#!/usr/bin/env python3
"""Visitors behind a real HAProxy and a real nginx, and visitors interleaved
through a real lighttpd, everything on loopback.

--haproxy, --nginx: HAProxy in front sends PROXY v2, nginx X-Forwarded-For,
to the program, which trusts 127.0.0.1; twenty clients, each from a loopback
address of its own and each claiming another address in an X-Forwarded-For
of its own. Every visit's address is its client's, whois is asked about each
client, and no route is traced to the proxy.

--lighttpd: fifty visitors from fifty loopback addresses follow their 302
through getenv.exe on lighttpd, all inside one five-second window, in an
order of their own, while ten calls of getenv.exe that no visit sent (a
bookmark, a crawler) come between them. Every visit's environment is its
own visitor's, for its own document, and no direct call lands on a visit."""

import argparse
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import (WhoisServer, free_port, start_lighttpd, terminate,  # noqa: E402
                      wait_for_port)


def whois_answer(query):
    return b"% test registry\r\nquery: " + query


def get(host, port, path, source, headers=None):
    """GET `path` from a connection of `source`; the status and Location."""
    conn = http.client.HTTPConnection(host, port, timeout=30, source_address=(source, 0))
    try:
        conn.request("GET", path, headers=headers or {})
        reply = conn.getresponse()
        reply.read()
        return reply.status, reply.getheader("Location")
    finally:
        conn.close()


def start_program(program, workdir, port, whois, extra):
    process = subprocess.Popen(
        [program, "--headless", "--port", str(port), "--whois-host", "127.0.0.1",
         "--whois-port", str(whois.port)] + extra,
        cwd=workdir, stdout=subprocess.DEVNULL)
    wait_for_port(port, process)
    return process


def stop_and_export(program, process, workdir):
    process.send_signal(signal.SIGTERM)
    if process.wait(timeout=30) != 0:
        sys.exit(f"the program ended with status {process.returncode}")
    out = subprocess.run([program, "--export", "json"], cwd=workdir, check=True,
                         capture_output=True)
    return json.loads(out.stdout)["visits"]


def haproxy_in_front(a, root, front, ours):
    """HAProxy in TCP mode, sending PROXY v2."""
    conf = os.path.join(root, "haproxy.cfg")
    with open(conf, "w") as f:
        f.write(f"""
defaults
    mode tcp
    timeout connect 5s
    timeout client 30s
    timeout server 30s
frontend visitors
    bind 127.0.0.1:{front}
    default_backend program
backend program
    server vantorel 127.0.0.1:{ours} send-proxy-v2
""")
    return subprocess.Popen([a.haproxy, "-db", "-f", conf])


def nginx_in_front(a, root, front, ours):
    """nginx as an HTTP proxy, adding the peer to X-Forwarded-For."""
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
daemon off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/nginx-error.log;
events {{}}
http {{
    access_log off;
    client_body_temp_path {root};
    proxy_temp_path {root};
    fastcgi_temp_path {root};
    uwsgi_temp_path {root};
    scgi_temp_path {root};
    server {{
        listen 127.0.0.1:{front};
        location / {{
            proxy_pass http://127.0.0.1:{ours};
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        }}
    }}
}}
""")
    return subprocess.Popen([a.nginx, "-c", conf, "-p", root])


def behind_proxy(a, root, in_front):
    """Twenty clients through the proxy IN_FRONT starts, each claiming to be
    6.6.6.6 in an X-Forwarded-For of its own."""
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)
    whois = WhoisServer(whois_answer)
    whois.start()
    front, ours = free_port(), free_port()
    proxy = in_front(a, root, front, ours)
    process = None
    try:
        process = start_program(a.program, workdir, ours, whois,
                                ["--trusted-proxy", "127.0.0.1"])
        wait_for_port(front, proxy, "the proxy")
        clients = [f"127.0.0.{10 + i}" for i in range(20)]
        for client in clients:
            status, _ = get("127.0.0.1", front, f"/from/{client}", client,
                            {"X-Forwarded-For": "6.6.6.6"})
            assert status == 302, status
        # Whois is asked about every client, never about the proxy.
        deadline = time.monotonic() + 30
        while len(whois.queries) < len(clients) and time.monotonic() < deadline:
            time.sleep(0.1)
        visits = stop_and_export(a.program, process, workdir)
        process = None
    finally:
        terminate([process, proxy])
    assert len(visits) == len(clients), visits
    for v in visits:
        assert v["document"] == f"/from/{v['ip']}", v
        assert v["peer"] == "127.0.0.1", v
        # The route goes to the client; a hop of the proxy's would be 127.0.0.1.
        assert all(hop["ip"] != "127.0.0.1" for hop in v["route"]), v["route"]
    queried = sorted(q.decode().strip() for q in whois.queries)
    assert queried == sorted(clients), queried
    print(f"{len(visits)} visitors behind {in_front.__name__.split('_')[0]}, each its own address")


def interleaved_captures(a, root):
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)
    dumpdir = os.path.join(root, "dump")
    os.mkdir(dumpdir)
    dump = os.path.join(dumpdir, "getevn.zelto")
    whois = WhoisServer(whois_answer)
    whois.start()
    web, ours = free_port(), free_port()
    lighttpd = start_lighttpd(a.lighttpd, a.cgi, root, web, dump)
    process = None
    try:
        wait_for_port(web, lighttpd, "lighttpd")
        process = start_program(a.program, workdir, ours, whois,
                                ["--server-address", f"http://127.0.0.1:{web}",
                                 "--dump-file", dump])
        visitors = [(f"127.0.1.{n}", f"/page-{n}.html") for n in range(1, 51)]
        random.seed(31)
        # Each visitor is answered at once, and follows its 302 a moment
        # later: the calls of the script come in another order than the visits.
        locations = {}
        for source, document in visitors:
            status, location = get("127.0.0.1", ours, document, source)
            assert status == 302, status
            locations[source] = location
        calls = [("visit", source) for source, _ in visitors]
        # Direct calls: a visitor's address with another document, and a
        # stranger's address with a visitor's document.
        calls += [("direct", f"127.0.1.{n}") for n in range(1, 6)]
        calls += [("stranger", f"127.0.2.{n}") for n in range(1, 6)]
        random.shuffle(calls)
        lock = threading.Lock()
        failures = []

        def call(kind, source):
            if kind == "visit":
                path = locations[source].split(f":{web}", 1)[1]
            elif kind == "direct":
                path = f"/www/getenv.exe?http://127.0.0.1:{web}/direct.html"
            else:
                path = f"/www/getenv.exe?http://127.0.0.1:{web}/page-1.html"
            status, _ = get("127.0.0.1", web, path, source)
            if status != 302:
                with lock:
                    failures.append((kind, source, status))

        threads = [threading.Thread(target=call, args=c) for c in calls]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures
        time.sleep(8)  # every capture's five seconds, and some
        visits = stop_and_export(a.program, process, workdir)
        process = None
    finally:
        terminate([process, lighttpd])
    assert len(visits) == len(visitors), len(visits)
    for v in visits:
        env = v["environment"].split("\r")
        assert f"REMOTE_ADDR={v['ip']}" in env, (v["ip"], env)
        query = f"QUERY_STRING=http://127.0.0.1:{web}{v['document']}"
        assert query in env, (v["document"], env)
    left = sorted(os.listdir(dumpdir))
    # The ten direct calls stay until no visit has taken them for a minute.
    assert len(left) == 10, left
    print(f"{len(visits)} interleaved visitors, each with its own environment; "
          f"{len(left)} direct calls left to the sweep")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    args.add_argument("--cgi")
    args.add_argument("--lighttpd")
    args.add_argument("--haproxy")
    args.add_argument("--nginx")
    a = args.parse_args()
    runs = ((lambda r: behind_proxy(a, r, haproxy_in_front), a.haproxy),
            (lambda r: behind_proxy(a, r, nginx_in_front), a.nginx),
            (lambda r: interleaved_captures(a, r), a.lighttpd))
    for run, needed in runs:
        if not needed:
            continue
        root = tempfile.mkdtemp(prefix="vantorel-proxies-")
        os.chmod(root, 0o755)
        try:
            run(root)
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
