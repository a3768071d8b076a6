#!/usr/bin/env python3
"""The HTTPS listener as clients meet it, with a certificate made for the
test: the 302 over TLS 1.2 and 1.3 with ALPN http/1.1, and after a trusted
proxy's PROXY header; TLS 1.0 and 1.1 refused; plain HTTP on the TLS port answered 400 in plain text; a handshake
never finished closed at the 10-second head deadline; TLS on the
plain port closed; the program still answering after all of them; the
visits taken over TLS in the log. A reload by SIGHUP under load, and one of
a broken pair. The log's view off loopback over HTTPS. Then bad pairs at start: a missing file, a
key of another certificate, an expired certificate, each ending the program
with status 2 and a line naming the file. Everything on loopback."""

import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, make_pair, terminate, wait_for_port  # noqa: E402


def make_expired_pair(folder):
    """A certificate whose days ended in 2020, signed by its own key."""
    ca = os.path.join(folder, "ca")
    os.mkdir(ca)
    with open(os.path.join(ca, "ca.conf"), "w") as f:
        f.write(f"[ca]\ndefault_ca=t\n[t]\ndatabase={ca}/index.txt\nnew_certs_dir={ca}\n"
                f"serial={ca}/serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n")
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as f:
        f.write("01\n")
    key, csr, cert = (os.path.join(ca, n) for n in ("expired.key", "expired.csr", "expired.crt"))
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=expired"], check=True, capture_output=True)
    subprocess.run(["openssl", "ca", "-batch", "-config", os.path.join(ca, "ca.conf"),
                    "-selfsign", "-keyfile", key, "-in", csr, "-out", cert,
                    "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"],
                   check=True, capture_output=True)
    return cert, key


def https_get(port, cert, version, path="/secure.html", before=b"", served=None):
    """The answer to a GET over TLS, and the protocol ALPN chose; BEFORE goes
    on the connection ahead of the handshake (a PROXY header). CERT may name
    several files, separated by commas; SERVED gets the common name of the
    certificate the server showed."""
    context = ssl.create_default_context()
    for one in cert.split(","):
        context.load_verify_locations(cafile=one)
    context.minimum_version = context.maximum_version = version
    context.set_alpn_protocols(["http/1.1"])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        raw.sendall(before)
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            if served is not None:
                served.append(dict(x[0] for x in tls.getpeercert()["subject"])["commonName"])
            tls.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            answer = b""
            while chunk := tls.recv(4096):
                answer += chunk
            return answer, tls.selected_alpn_protocol()


def refused_version(port, flag):
    """Whether the server refuses a client that offers only FLAG."""
    done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", flag,
                           "-cipher", "DEFAULT@SECLEVEL=0"],
                          input=b"", capture_output=True, timeout=20)
    return b"Cipher is (NONE)" in done.stdout or done.returncode != 0


def exchange_plain(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
        return answer


def serving(a, root, cert, key):
    work = os.path.join(root, "work")
    os.mkdir(work)
    plain, secure = free_port(), free_port()
    program = subprocess.Popen(
        [a.program, "--headless", "--port", str(plain), "--tls-port", str(secure),
         "--tls-cert", cert, "--tls-key", key, "--trusted-proxy", "127.0.0.1",
         "--whois-host", "127.0.0.1", "--whois-port", "9"],
        cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(secure, program)
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            answer, alpn = https_get(secure, cert, version)
            assert answer.startswith(b"HTTP/1.1 302 "), answer
            assert b"getenv.exe?http://127.0.0.1/secure.html" in answer, answer
            assert alpn == "http/1.1", alpn
        # A trusted proxy's PROXY header comes before the handshake.
        answer, _ = https_get(secure, cert, ssl.TLSVersion.TLSv1_3, "/proxied.html",
                              b"PROXY TCP4 198.51.100.7 127.0.0.1 4242 443\r\n")
        assert answer.startswith(b"HTTP/1.1 302 "), answer
        for flag in ("-tls1", "-tls1_1"):
            assert refused_version(secure, flag), f"{flag} was accepted"
        answer = exchange_plain(secure, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        assert answer.startswith(b"HTTP/1.1 400 "), answer
        # A handshake begun and never finished ends with the head's deadline.
        with socket.create_connection(("127.0.0.1", secure), timeout=20) as slow:
            slow.sendall(b"\x16\x03\x01")
            began = time.monotonic()
            assert slow.recv(4096) == b"", "a slow handshake got an answer"
            waited = time.monotonic() - began
        assert 9 <= waited <= 15, f"a slow handshake was closed after {waited:.1f} s"
        # A TLS client on the plain port: closed, nothing answered in TLS.
        try:
            https_get(plain, cert, ssl.TLSVersion.TLSv1_3)
            raise AssertionError("TLS was answered on the plain port")
        except (ssl.SSLError, ConnectionError, OSError):
            pass
        assert exchange_plain(plain, b"GET /plain HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 302 ")
        program.send_signal(signal.SIGTERM)
        assert program.wait(timeout=30) == 0, program.returncode
    finally:
        terminate([program])
    out = subprocess.run([a.program, "--export", "json"], cwd=work, check=True,
                         capture_output=True)
    visits = sorted((v["document"], v["ip"]) for v in json.loads(out.stdout)["visits"])
    assert visits == [("/plain", "127.0.0.1"), ("/proxied.html", "198.51.100.7"),
                      ("/secure.html", "127.0.0.1"), ("/secure.html", "127.0.0.1")], visits
    print("HTTPS answered over TLS 1.2 and 1.3; old versions, plain HTTP and TLS on the "
          "plain port refused")


def reloading(a, root):
    """SIGHUP under load: every request answered, the new pair served after
    it; then a broken pair: the last good one stays, and the status says so."""
    work = os.path.join(root, "reload")
    os.mkdir(work)
    first, second = make_pair(root, "first"), make_pair(root, "second")
    cert, key = os.path.join(work, "site.crt"), os.path.join(work, "site.key")
    shutil.copy(first[0], cert)
    shutil.copy(first[1], key)
    secure = free_port()
    program = subprocess.Popen(
        [a.program, "--headless", "--port", str(free_port()), "--tls-port", str(secure),
         "--tls-cert", cert, "--tls-key", key, "--whois-host", "127.0.0.1", "--whois-port", "9"],
        cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    both = f"{first[0]},{second[0]}"
    try:
        wait_for_port(secure, program)
        served, answers, stop = [], [], threading.Event()

        def load():
            while not stop.is_set():
                answer, _ = https_get(secure, both, ssl.TLSVersion.TLSv1_3, served=served)
                answers.append(answer.startswith(b"HTTP/1.1 302 "))

        clients = [threading.Thread(target=load) for _ in range(4)]
        for c in clients:
            c.start()
        time.sleep(1)
        for new, old in ((second[0], cert), (second[1], key)):
            shutil.copy(new, old + ".new")
            os.replace(old + ".new", old)
        program.send_signal(signal.SIGHUP)
        time.sleep(1)
        stop.set()
        for c in clients:
            c.join()
        assert answers and all(answers), f"{answers.count(False)} of {len(answers)} not answered"
        assert served[0] == "first" and served[-1] == "second", (served[0], served[-1])
        with open(cert, "w") as f:
            f.write("not a certificate\n")
        program.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        last = []
        answer, _ = https_get(secure, both, ssl.TLSVersion.TLSv1_3, served=last)
        assert answer.startswith(b"HTTP/1.1 302 ") and last == ["second"], (answer, last)
        program.send_signal(signal.SIGTERM)
        out, _ = program.communicate(timeout=30)
    finally:
        terminate([program])
    assert "не перечитан".encode() in out, out
    print(f"{len(answers)} requests across a reload, each answered; a broken pair kept the last")


def view_over_tls(a, root, cert, key):
    """The log's view off loopback takes the pair: HTTPS, its cookie Secure;
    plain HTTP there gets the plain 400."""
    work = os.path.join(root, "view")
    os.mkdir(work)
    view = free_port()
    program = subprocess.Popen(
        [a.program, "--headless", "--port", str(free_port()), "--tls-port", str(free_port()),
         "--tls-cert", cert, "--tls-key", key, "--view", f"0.0.0.0:{view}"],
        cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(view, program)
        with open(os.path.join(work, "Data", "view-token")) as f:
            token = f.read().strip()
        answer, _ = https_get(view, cert, ssl.TLSVersion.TLSv1_3, f"/?token={token}")
        cookie = [line for line in answer.split(b"\r\n") if line.startswith(b"Set-Cookie:")]
        assert cookie and cookie[0].endswith(b"; Secure"), answer
        plain = exchange_plain(view, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        assert plain.startswith(b"HTTP/1.1 400 "), plain
    finally:
        terminate([program])
    print("the view off loopback over HTTPS, its cookie Secure")


def bad_pairs(a, root, cert, key):
    other_cert, other_key = make_pair(root, "other")
    expired_cert, expired_key = make_expired_pair(root)
    cases = [
        (os.path.join(root, "missing.crt"), key, "missing.crt: No such file or directory"),
        (cert, other_key, "not the key of the certificate"),
        (expired_cert, expired_key, "expired"),
        (cert, root, "not a regular file"),
    ]
    for c, k, said in cases:
        done = subprocess.run([a.program, "--headless", "--port", str(free_port()),
                               "--tls-port", str(free_port()), "--tls-cert", c, "--tls-key", k],
                              cwd=root, capture_output=True, timeout=30)
        assert done.returncode == 2, (c, k, done.returncode, done.stderr)
        assert said.encode() in done.stderr, (said, done.stderr)
    print(f"{len(cases)} bad pairs refused at start with status 2")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--program", required=True)
    a = args.parse_args()
    with tempfile.TemporaryDirectory() as root:
        cert, key = make_pair(root, "site")
        serving(a, root, cert, key)
        reloading(a, root)
        view_over_tls(a, root, cert, key)
        bad_pairs(a, root, cert, key)


if __name__ == "__main__":
    main()
