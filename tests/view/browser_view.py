#!/usr/bin/env python3
"""The log's view in a real browser: headless Chromium, driven over its
DevTools pipe, against a real program run on loopback. The list shows the
stored visits, a visitor's UTF-8 and Windows-1251 alike, a new visit appears
without a reload, the form finds a UTF-8 text, the bots hide and stay hidden
over a reload, a click opens its report and map, a statistics entry leads to
its visits, a visitor's hostile headers show as their text and run nothing,
and off loopback the view wants its token."""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import free_port, wait_for_port  # noqa: E402

HOSTILE_AGENT = '<script>alert(1)</script>"><img src=x onerror="window.pwned=1;alert(2)">'
# The store keeps 20 bytes of a document.
HOSTILE_DOCUMENT = '/"><b>x</b><i>'
# One visitor's agent in UTF-8, another's in Windows-1251; a crawler's.
UTF8_AGENT = "Düsseldorf/1.0"
CP1251_AGENT = "Дюссельдорф/1.0"
BOT_AGENT = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"
UTF8_DOCUMENT = "/%D0%BF%D1%83%D1%82%D1%8C"  # /путь


def visit(port, document, agent=b"Lynx/2.9"):
    """One visitor's request, bytes as given (a text as Latin-1), and the
    program's answer."""
    if isinstance(agent, str):
        agent = agent.encode("latin-1")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {document} HTTP/1.1\r\nHost: site\r\n".encode("latin-1")
                  + b"User-Agent: " + agent + b"\r\n\r\n")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 302"):
        sys.exit(f"the visit to {document!r} was answered {answer[:40]!r}")


class Program:
    def __init__(self, binary, work, *args):
        self.port = free_port()
        # A file, not a pipe: a pipe nobody reads would stop the program
        # once it is full of status lines.
        self.output = tempfile.TemporaryFile(dir=work)
        self.process = subprocess.Popen(
            [binary, "--headless", "--port", str(self.port),
             # Whois and capture stay on this machine and end at once.
             "--whois-host", "127.0.0.1", "--whois-port", str(free_port()),
             "--dump-file", os.path.join(work, "dump"), *args],
            cwd=work, stdout=self.output, stderr=subprocess.STDOUT)
        wait_for_port(self.port, self.process)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.output.seek(0)
        return self.output.read().decode("cp1251", "replace")


def viewed_program(binary, work, view_host):
    """A program whose log view listens on `view_host`, and the view's address
    on loopback."""
    view_port = free_port()
    program = Program(binary, work, "--view", f"{view_host}:{view_port}")
    wait_for_port(view_port, program.process)
    return program, f"http://127.0.0.1:{view_port}"


class Browser:
    """Headless Chromium on its DevTools pipe: commands on fd 3, answers and
    events on fd 4, each a JSON text ended by a NUL byte."""

    def __init__(self, chromium, profile):
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()

        def pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
             "about:blank"],
            preexec_fn=pipes, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.next_id = 0
        self.results = {}
        self.events = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime"):
            self.call(f"{domain}.enable", session=self.session)

    def _read(self):
        buffer = b""
        while chunk := os.read(self.answers, 65536):
            buffer += chunk
            *messages, buffer = buffer.split(b"\0")
            with self.changed:
                for m in messages:
                    message = json.loads(m)
                    if "id" in message:
                        self.results[message["id"]] = message
                    else:
                        self.events.append(message)
                self.changed.notify_all()

    def call(self, method, session=None, **params):
        self.next_id += 1
        n = self.next_id
        message = {"id": n, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        with self.changed:
            if not self.changed.wait_for(lambda: n in self.results, timeout=20):
                sys.exit(f"the browser did not answer {method}")
            answer = self.results.pop(n)
        if "error" in answer:
            sys.exit(f"{method}: {answer['error']}")
        return answer["result"]

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def open(self, url):
        self.page("Page.navigate", url=url)

    def run(self, expression):
        """The value of a script in the page (awaited when it is a promise)."""
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            sys.exit(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait(self, expression, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.run(expression):
                    return
            except SystemExit:
                pass  # the page is between documents
            time.sleep(0.05)
        sys.exit(f"not seen within {timeout} s: {what}\n  at {self.run('location.href')}")

    def dialogs(self):
        with self.changed:
            return [e for e in self.events if e["method"] == "Page.javascriptDialogOpening"]

    def close(self):
        self.process.kill()
        self.process.wait()


def rows_with(text):
    return (f"[...document.querySelectorAll('#visits tbody tr')]"
            f".filter(r => r.textContent.includes({json.dumps(text)}))")


def listed(count):
    return f"document.querySelectorAll('#visits tbody tr').length === {count}"


def check(condition, what):
    if not condition:
        sys.exit("failed: " + what)
    print("ok:", what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if not os.access(args.chromium, os.X_OK):
        print(f"SKIP: no browser at {args.chromium} (tools/install-deps installs chromium)")
        return 77

    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["cp", "-r", *[os.path.join(args.data, n) for n in os.listdir(args.data)],
                        work], check=True)
        # Visits stored by one run, shown by the next.
        first = Program(args.program, work)
        visit(first.port, "/stored-1.html")
        visit(first.port, HOSTILE_DOCUMENT, HOSTILE_AGENT)
        visit(first.port, "/stored-2.html")
        visit(first.port, UTF8_DOCUMENT, UTF8_AGENT.encode("utf-8"))
        visit(first.port, "/cp.html", CP1251_AGENT.encode("cp1251"))
        visit(first.port, "/bot.html", BOT_AGENT)
        first.stop()

        program, base = viewed_program(args.program, work, "127.0.0.1")
        browser = Browser(args.chromium, os.path.join(work, "profile"))
        try:
            browser.open(base + "/")
            browser.wait(listed(6), "the six stored visits listed")
            check(browser.run(rows_with("/stored-2.html") + ".length === 1"),
                  "the stored visits are listed, newest first")
            check(browser.run(rows_with(UTF8_AGENT) + ".length === 1 && "
                              + rows_with(CP1251_AGENT) + ".length === 1"),
                  "a UTF-8 and a Windows-1251 agent side by side, each as its letters")

            started = time.monotonic()
            visit(program.port, "/live.html")
            browser.wait(rows_with("/live.html") + ".length === 1", "the new visit, live")
            print(f"ok: the new visit listed {time.monotonic() - started:.2f} s after it came")
            check(browser.run(listed(7)), "the list grew by one row")

            browser.run("document.querySelector('#filter [name=browser]').value = "
                        + json.dumps("düsseldorf") + "; "
                        "document.querySelector('#filter [type=submit]').click()")
            browser.wait(listed(1) + " && " + rows_with(UTF8_AGENT) + ".length === 1",
                         "a UTF-8 text typed in the form finds its visitor")
            browser.run("document.querySelector('#filter [type=reset]').click()")
            browser.wait(listed(7), "the form reset, every visit again")

            browser.run("document.getElementById('bots').click()")
            browser.wait(listed(6) + " && location.search.includes('bots=hide')",
                         "the bots hidden, in the page's address too")
            browser.open(browser.run("location.href"))
            browser.wait(listed(6) + " && "
                         "document.getElementById('bots').textContent === 'Показать ботов'",
                         "the bots still hidden after a reload")
            browser.run("document.getElementById('bots').click()")
            browser.wait(listed(7) + " && !location.search.includes('bots')",
                         "the bots shown again")

            hostile = rows_with(HOSTILE_AGENT)
            check(browser.run(hostile + ".length === 1"), "the hostile headers' text shown")
            check(browser.run(rows_with(HOSTILE_DOCUMENT) + ".length === 1"),
                  "the hostile document's text shown")
            check(browser.run("document.querySelectorAll('#visits img, #visits script, "
                              "#visits svg').length === 0"),
                  "no element made of a visitor's bytes")

            browser.run(hostile + "[0].querySelector('td:nth-child(2)').click()")
            browser.wait("location.pathname === '/visit.html' && "
                         "document.getElementById('IpLbl').textContent.startsWith('IP')",
                         "the report opened by a click")
            check(HOSTILE_AGENT in browser.run("document.getElementById('Headlbl').textContent"),
                  "the report shows the headers as text")
            check(browser.run("document.querySelectorAll('section img').length === 2"),
                  "the report has only its map and route pictures")
            browser.wait("document.getElementById('map').naturalWidth > 0 && "
                         "document.getElementById('route').naturalWidth > 0",
                         "the map and the route over it")
            check(browser.run("document.getElementById('map').naturalWidth === "
                              "document.getElementById('route').naturalWidth"),
                  "the route drawn to the map's size")

            browser.open(base + "/stats.html")
            browser.wait("document.getElementById('visits').textContent === '7'",
                         "the statistics count the visits")
            browser.wait("document.getElementById('hours').naturalWidth > 0",
                         "the chart of hours")
            browser.run("[...document.querySelectorAll('#documents a')]"
                        ".find(a => a.textContent.startsWith('/путь')).click()")
            browser.wait("location.pathname === '/' && "
                         "location.search.startsWith('?is_document=') && " + listed(1) + " && "
                         + rows_with(UTF8_AGENT) + ".length === 1 && "
                         "document.getElementById('exactKeys').textContent.includes('/путь')",
                         "a top list's entry leads to its visits")
            check(not browser.dialogs(), "no dialog opened")
            check(browser.run("window.pwned === undefined"), "no visitor's script ran")
        finally:
            browser.close()
            program.stop()

        # Off loopback: the token, once in the address, then in a cookie.
        program, base = viewed_program(args.program, work, "0.0.0.0")
        browser = Browser(args.chromium, os.path.join(work, "profile-token"))
        try:
            try:
                urllib.request.urlopen(base + "/api/visits", timeout=10)
                sys.exit("failed: the view answered without its token")
            except urllib.error.HTTPError as e:
                check(e.code == 401, "without the token: 401")
            token = open(os.path.join(work, "Data", "view-token")).read().strip()
            check(oct(os.stat(os.path.join(work, "Data", "view-token")).st_mode & 0o777)
                  == "0o600", "the token file is the owner's alone")
            browser.open(f"{base}/?token={token}")
            browser.wait("location.search === '' && " + listed(7),
                         "with the token: the list, the token gone from the address")
            check(browser.run("document.cookie") == "", "the cookie is out of the scripts' reach")
            browser.open(base + "/stats.html")
            browser.wait("document.getElementById('visits').textContent === '7'",
                         "the cookie opens the next page")
        finally:
            browser.close()
            out = program.stop()
        check(out.count(token) == 1, "the token printed once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
