#!/usr/bin/env python3
"""Slow clients against one HTTP server, and an ordinary visitor meanwhile.
CONNECTIONS connections send one header byte every TICK seconds from the
given loopback addresses (reopened at their next tick when the server closes
them); after SETTLE seconds a visitor from 127.0.0.1 sends a whole GET, TRIES
times, every GAP seconds, each on a new connection. Prints one line:
"<answered within 1 s> <tries> <median ms> <worst ms> <attacker connections open>".
Usage: slow_clients.py PORT FIRST_X LAST_X   (attackers from 127.0.0.FIRST_X..LAST_X)
Traffic stays on loopback."""

import asyncio
import os
import sys
import time

PORT = int(sys.argv[1])
ADDRESSES = [f"127.0.0.{x}" for x in range(int(sys.argv[2]), int(sys.argv[3]) + 1)]
CONNECTIONS = int(os.environ.get("SLOW_CONNECTIONS", "1500"))
TICK = float(os.environ.get("SLOW_TICK", "3"))
SETTLE = float(os.environ.get("SLOW_SETTLE", "5"))
TRIES = int(os.environ.get("SLOW_TRIES", "60"))
GAP = float(os.environ.get("SLOW_GAP", "0.5"))
HEAD = b"GET /slow HTTP/1.1\r\nHost: bench\r\nX-Slow: "

open_now = 0


async def slow_client(address, stop):
    global open_now
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT,
                                                           local_addr=(address, 0))
        except OSError:
            await asyncio.sleep(TICK)
            continue
        open_now += 1
        try:
            sent = 0
            while not stop.is_set():
                writer.write(HEAD[sent:sent + 1] if sent < len(HEAD) else b"a")
                sent += 1
                await writer.drain()
                try:
                    # A close or an answer from the server ends this one.
                    await asyncio.wait_for(reader.read(4096), TICK)
                    break
                except asyncio.TimeoutError:
                    pass
        except OSError:
            pass
        finally:
            open_now -= 1
            writer.close()
        await asyncio.sleep(TICK)


async def visit():
    start = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", PORT, local_addr=("127.0.0.1", 0)), 5)
        writer.write(b"GET /now HTTP/1.1\r\nHost: bench\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = await asyncio.wait_for(reader.read(4096), 5 - (time.monotonic() - start))
            if not chunk:
                break
            got += chunk
        writer.close()
        if not got.startswith(b"HTTP/1.1 302"):
            return None
        return time.monotonic() - start
    except (OSError, asyncio.TimeoutError):
        return None


async def main():
    stop = asyncio.Event()
    attackers = [asyncio.create_task(slow_client(ADDRESSES[i % len(ADDRESSES)], stop))
                 for i in range(CONNECTIONS)]
    await asyncio.sleep(SETTLE)
    times = []
    holding = []
    for _ in range(TRIES):
        holding.append(open_now)
        times.append(await visit())
        await asyncio.sleep(GAP)
    stop.set()
    for a in attackers:
        a.cancel()
    await asyncio.gather(*attackers, return_exceptions=True)
    answered = sorted(t for t in times if t is not None)
    fast = sum(1 for t in answered if t <= 1.0)
    median = answered[len(answered) // 2] * 1000 if answered else float("nan")
    worst = max(t if t is not None else float("inf") for t in times) * 1000
    print(f"{fast} {TRIES} {median:.1f} {worst:.0f} {sorted(holding)[len(holding) // 2]}")


asyncio.run(main())
