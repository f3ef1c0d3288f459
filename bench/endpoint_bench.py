#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The --metrics endpoint under idle and slow connections, side by side
with cpp-httplib's server on a pool of four workers (endpoint_httplib).

For each load (connections that open and send nothing, and connections that
send one byte of a request a second), 20 scrapes of /metrics one after the
other: their median and worst time, or how many went unanswered within the
scrape timeout (10 s, Prometheus's default). For the tools' endpoint, the
poll rate of host-sim beside the load, the time an idle connection is kept
open, and the time SIGTERM takes to end host-sim, with its summary, under
the heaviest load.

  bench/endpoint_bench.py --host-sim build/native/tools/host-sim \\
      --httplib build/native/bench/endpoint_httplib
"""
import argparse
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

SCRAPE_TIMEOUT = 10.0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def scrape(port):
    """Seconds to a whole answer to GET /metrics, or None."""
    t0 = time.monotonic()
    try:
        with socket.create_connection(
            ("127.0.0.1", port), timeout=SCRAPE_TIMEOUT
        ) as c:
            c.settimeout(max(0.01, SCRAPE_TIMEOUT - (time.monotonic() - t0)))
            c.sendall(
                b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection:"
                b" close\r\n\r\n"
            )
            answer = b""
            while True:
                b = c.recv(65536)
                if not b:
                    break
                answer += b
    except OSError:
        return None
    return (
        time.monotonic() - t0 if answer.startswith(b"HTTP/1.1 200") else None
    )


class Load:
    """idle connections that send nothing; slow ones sending a byte a
    second."""

    def __init__(self, port, idle, slow):
        # A server that no longer accepts: the connection it left waiting
        # 2 s and every one after it are counted, not waited for.
        self.refused = 0
        self.idle = [c for c in (self.connect(port) for _ in range(idle)) if c]
        self.slow = [c for c in (self.connect(port) for _ in range(slow)) if c]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.drip)
        self.thread.start()

    def connect(self, port):
        if self.refused:
            self.refused += 1
            return None
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=2)
            c.setblocking(True)
            return c
        except OSError:
            self.refused += 1
            return None

    def drip(self):
        request = (
            b"GET /metrics HTTP/1.1\r\nHost: x\r\nUser-Agent: " + b"s" * 4000
        )
        k = 0
        while not self.stop.wait(1.0 if k else 0):
            for c in self.slow:
                try:
                    c.sendall(request[k % len(request) : k % len(request) + 1])
                except OSError:
                    pass
            k += 1

    def close(self):
        self.stop.set()
        self.thread.join()
        for c in self.idle + self.slow:
            c.close()


def measure(port, idle, slow, scrapes):
    load = Load(port, idle, slow)
    time.sleep(0.5)
    times, missed = [], 0
    for _ in range(scrapes):
        t = scrape(port)
        if t is None:
            missed += 1
            if missed >= 3:
                break
        else:
            times.append(t)
    load.close()
    return times, missed, load.refused


def row(name, idle, slow, times, missed, extra=""):
    if times:
        med, worst = statistics.median(times) * 1000, max(times) * 1000
        figures = "median %8.2f ms  worst %8.2f ms" % (med, worst)
    else:
        figures = "%-38s" % "no answer"
    print(
        "%-26s %4d idle %3d slow  %s  unanswered %d%s"
        % (name, idle, slow, figures, missed, extra),
        flush=True,
    )


def host_sim_polls(err):
    m = re.search(r"(\d+) cycles, (\d+) polls in ([\d.]+) s", err)
    return (int(m.group(2)), float(m.group(3))) if m else (None, None)


def start_host_sim(a, port, extra=()):
    """host-sim polling its emulated sensor every 0.1 s, serving on port;
    returned once it says where."""
    h = subprocess.Popen(
        [a.host_sim, "--interval", "0.1", *extra]
        + ["--metrics", "127.0.0.1:%d" % port, "--format", "csv"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    for line in iter(h.stderr.readline, ""):
        if "metrics on" in line:
            return h
    raise RuntimeError("host-sim ended before serving: exit %s" % h.wait())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host-sim", required=True)
    ap.add_argument(
        "--httplib",
        help="bench/endpoint_httplib, for the side by side (optional)",
    )
    ap.add_argument("--scrapes", type=int, default=20)
    ap.add_argument(
        "--loads",
        default="0:0,5:0,20:0,100:0,500:50",
        help="IDLE:SLOW pairs, comma separated",
    )
    ap.add_argument(
        "--idle-check",
        type=float,
        default=15,
        help="seconds to wait for an idle connection's close",
    )
    ap.add_argument(
        "--servers",
        choices=["both", "libmicrohttpd", "cpp-httplib"],
        default="both",
    )
    ap.add_argument(
        "--stop-wait",
        type=float,
        default=30,
        help="seconds to wait for cpp-httplib's server to stop",
    )
    a = ap.parse_args()
    loads = [tuple(int(x) for x in p.split(":")) for p in a.loads.split(",")]

    print(
        "machine: %s"
        % subprocess.run(
            ["uname", "-srm"], capture_output=True, text=True
        ).stdout.strip()
    )
    # The tools' endpoint: host-sim polling its emulated sensor every 0.1 s.
    for idle, slow in loads if a.servers != "cpp-httplib" else []:
        port = free_port()
        h = start_host_sim(a, port, ("--wait-tick", "20"))
        time.sleep(0.3)
        times, missed, refused = measure(port, idle, slow, a.scrapes)
        # The stop signal under the same load.
        load = Load(port, idle, slow)
        time.sleep(0.3)
        t_stop = time.monotonic()
        h.send_signal(signal.SIGTERM)
        _, err = h.communicate(timeout=60)
        stop_s = time.monotonic() - t_stop
        load.close()
        polls, seconds = host_sim_polls(err)
        rate = " polls %.2f/s (interval 0.1 s), SIGTERM to exit %.3f s%s" % (
            polls / seconds if polls else 0,
            stop_s,
            "" if polls else " NO SUMMARY",
        )
        row(
            "libmicrohttpd (host-sim)",
            idle,
            slow,
            times,
            missed,
            rate
            + (", %d connections not accepted" % refused if refused else ""),
        )

    # How long an idle connection is kept.
    if a.servers == "cpp-httplib":
        loads_httplib(a, loads)
        return
    port = free_port()
    h = start_host_sim(a, port)
    c = socket.create_connection(("127.0.0.1", port))
    c.settimeout(a.idle_check)
    t0 = time.monotonic()
    try:
        closed = c.recv(1) == b""
    except OSError:
        closed = False
    print(
        "libmicrohttpd: an idle connection %s after %.2f s"
        % ("closed" if closed else "still open", time.monotonic() - t0),
        flush=True,
    )
    c.close()
    h.send_signal(signal.SIGTERM)
    h.communicate(timeout=60)

    if a.servers != "libmicrohttpd":
        loads_httplib(a, loads)


def loads_httplib(a, loads):
    if not a.httplib:
        return
    for idle, slow in loads:
        port = free_port()
        s = subprocess.Popen(
            [a.httplib, str(port)],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        s.stderr.readline()
        times, missed, refused = measure(port, idle, slow, a.scrapes)
        load = Load(port, idle, slow)
        time.sleep(0.3)
        t_stop = time.monotonic()
        s.send_signal(signal.SIGTERM)
        try:
            s.communicate(timeout=a.stop_wait)
            stop = " SIGTERM to exit %.3f s" % (time.monotonic() - t_stop)
        except subprocess.TimeoutExpired:
            s.kill()
            s.communicate()
            stop = " SIGTERM to exit: still running after %g s" % a.stop_wait
        load.close()
        row(
            "cpp-httplib (4 workers)",
            idle,
            slow,
            times,
            missed,
            stop
            + (", %d connections not accepted" % refused if refused else ""),
        )


if __name__ == "__main__":
    sys.exit(main())
