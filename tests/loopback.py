"""What the scripted tests share on loopback: free ports, waiting for a
process to listen, a whois server of the test, lighttpd running getenv.exe,
and a certificate for 127.0.0.1."""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def free_port(host="127.0.0.1"):
    with socket.socket(family_of(host)) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what="the program", host="127.0.0.1"):
    """Returns once `port` takes connections; ends the test when `process`
    ends first or nothing listens within 30 seconds."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"{what} ended early with status {process.returncode}")
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} does not listen on port {port}")


class WhoisServer(threading.Thread):
    """Reads each query up to its CRLF, keeps it in `queries` and sends
    `answer(query)`."""

    def __init__(self, answer, host="127.0.0.1"):
        super().__init__(daemon=True)
        self.answer = answer
        self.sock = socket.socket(family_of(host))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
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
                conn.sendall(self.answer(query))


def url_host(host):
    return f"[{host}]" if ":" in host else host


def start_lighttpd(lighttpd, cgi, root, port, dump, host="127.0.0.1", pages=None):
    """lighttpd in the foreground on HOST:PORT, serving ROOT/site with
    getenv.exe at /www/getenv.exe, told to leave its dumps beside DUMP;
    PAGES maps file names to their bytes."""
    docroot = os.path.join(root, "site")
    os.makedirs(os.path.join(docroot, "www"))
    for name, body in (pages or {}).items():
        with open(os.path.join(docroot, name), "wb") as f:
            f.write(body)
    shutil.copy(cgi, os.path.join(docroot, "www", "getenv.exe"))
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""
server.document-root = "{docroot}"
server.bind = "{url_host(host)}"
server.port = {port}
server.modules = ("mod_cgi", "mod_setenv")
server.errorlog = "{root}/lighttpd-error.log"
server.max-connections = 256
cgi.assign = (".exe" => "")
setenv.add-environment = ("VANTOREL_DUMP_FILE" => "{dump}")
mimetype.assign = (".html" => "text/html")
""")
    return subprocess.Popen([lighttpd, "-D", "-f", conf])


def terminate(processes):
    """Ends every process of the list still running (None entries skipped)."""
    for p in processes:
        if p is not None and p.poll() is None:
            p.terminate()
            p.wait(timeout=30)


def make_pair(folder, name):
    """A self-signed P-256 certificate for 127.0.0.1 and its key, made by
    openssl in FOLDER; their file names."""
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", f"/CN={name}", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-days", "30"], check=True, capture_output=True)
    return cert, key
