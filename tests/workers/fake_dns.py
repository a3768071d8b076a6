"""A DNS server on 127.0.0.1:53 for the reverse name test, run inside its
network namespace: the names and addresses of ZONE, NXDOMAIN for every other
name, and no answer at all for SILENT and the addresses of SILENT_BLOCKS,
whose lookups must end by the program's own timeout."""

import sys
import time

from dnslib import QTYPE, RCODE, RR
from dnslib.server import BaseResolver, DNSServer

ZONE = """
1.66.249.66.in-addr.arpa. 60 IN PTR crawl-66-249-66-1.googlebot.com.
crawl-66-249-66-1.googlebot.com. 60 IN A 66.249.66.1
2.66.249.66.in-addr.arpa. 60 IN PTR crawl-66-249-66-2.googlebot.com.
crawl-66-249-66-2.googlebot.com. 60 IN A 66.249.77.7
3.66.249.66.in-addr.arpa. 60 IN PTR host-3.hosting.example.
host-3.hosting.example. 60 IN A 66.249.66.3
1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.8.4.0.6.8.4.1.0.0.2.ip6.arpa. 60 IN PTR crawl-v6.googlebot.com.
crawl-v6.googlebot.com. 60 IN AAAA 2001:4860:4801::1
"""
SILENT = "5.66.249.66.in-addr.arpa."
SILENT_BLOCKS = ("70.249.66.in-addr.arpa.", "71.249.66.in-addr.arpa.")  # 66.249.70.0/23


class Resolver(BaseResolver):
    def __init__(self):
        self.records = RR.fromZone(ZONE)

    def resolve(self, request, handler):
        name = request.q.qname
        text = str(name)
        if text == SILENT or text.split(".", 1)[1] in SILENT_BLOCKS:
            time.sleep(30)  # the client has given up long before
        reply = request.reply()
        for record in self.records:
            if record.rname == name and record.rtype == request.q.qtype:
                reply.add_answer(record)
        if not reply.rr and not any(r.rname == name for r in self.records):
            reply.header.rcode = RCODE.NXDOMAIN
        return reply


server = DNSServer(Resolver(), address="127.0.0.1", port=53)
server.start_thread()
print("ready", flush=True)
sys.stdin.read()  # until the test closes it
