"""What the scripted tests share on loopback: free ports, waiting for a
process to listen, and a whois server of the test."""

import socket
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
