#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tools' figures for Prometheus, held against Prometheus's own tools.

  promtool  promtool check metrics on the endpoint's and the file's text of
            frame-tool monitor, replay and host-sim, their figures against the
            tools' summaries, the endpoint's answers to anything but GET
            /metrics, a port taken and a file that cannot be written (exit 3);
            promtool check rules and test rules on tools/prometheus.
  live      a real Prometheus on 127.0.0.1 scraping frame-tool monitor (and
            host-sim) while the monitor watches host-sim poll sensor-sim,
            with faults, on pseudo-terminals, and a real node_exporter reading
            the monitor's --metrics-file; the figures Prometheus's HTTP API
            gives are the monitor's summary, host-sim's last reading and
            alarms, and the silent sensor's alerts fire; node_exporter
            with one series in two .prom files.
  stall     a replay with a scraper that stalls for 10 s and 100 scrapers at
            once gives every event as a replay without them, and its
            endpoint stays once it has ended, until stopped.
  endpoint  a port one of the tools serves refused to host-sim, the monitor
            and replay (exit 3); SIGTERM, SIGINT and SIGHUP end host-sim with
            its summary while idle and slow clients hold connections; a real
            Prometheus scraping over TLS with basic auth and with a client
            certificate (certificates made here with openssl), a wrong
            password refused with 401; plain HTTP to the TLS port refused,
            the server still up; the web configuration read again (a user
            changed, the certificate renewed); the shipped example
            (tools/prometheus/web-config.yml) through promtool check
            web-config and the tools.

Without the Debian packages (prometheus, prometheus-node-exporter; scripts/deps
installs them) a test prints why it is skipped and ends 0.
"""
import argparse
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import urllib.error
import urllib.parse
import urllib.request

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAILED: " + what, flush=True)
    return cond


def skip(why):
    print("metrics test is skipped: " + why, flush=True)
    sys.exit(0)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def http(method, url, body=None, timeout=10):
    req = urllib.request.Request(url, data=body, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.headers, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode()


def wait_line(proc, pattern, limit=20):
    """Lines of proc's stderr up to one matching pattern; its match.

    Read by readline alone, on a thread of its own: two lines that came in
    one read wait in the text stream's buffer, where a select() on the pipe
    does not see the second."""
    seen, found = [], []

    def read():
        for line in iter(proc.stderr.readline, ""):
            seen.append(line)
            m = re.search(pattern, line)
            if m:
                found.append(m)
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(limit)
    if found:
        return found[0], seen
    raise RuntimeError("no line matching %r in %r" % (pattern, seen))


def promtool_check(promtool, text, what):
    r = subprocess.run(
        [promtool, "check", "metrics"],
        input=text,
        capture_output=True,
        text=True,
    )
    check(
        r.returncode == 0,
        "promtool check metrics on %s: %s%s" % (what, r.stdout, r.stderr),
    )


def samples(text):
    """{(name, frozenset(labels)): value} of an exposition text."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$', line)
        if not m:
            continue
        labels = frozenset(
            re.findall(r'([a-zA-Z_]+)="((?:[^"\\]|\\.)*)"', m.group(3) or "")
        )
        out[(m.group(1), labels)] = float(m.group(4))
    return out


def value(s, name, **labels):
    return s.get((name, frozenset(labels.items())))


SUMMARY = re.compile(
    r'(0x[0-9A-F]{4}): (\d+) polls?, (\d+) repl(?:y|ies): ok (\d+), bad (\d+),'
    r' incomplete (\d+), '
    r'timeout (\d+), (?:still waiting \d+, )?unsolicited (\d+)'
)
RESULTS = ["ok", "bad", "incomplete", "timeout", "unsolicited"]


def summary_counts(stderr):
    """{address: (polls, {result: n})} of a monitor's summary."""
    out = {}
    for m in SUMMARY.finditer(stderr):
        out[m.group(1)] = (
            int(m.group(2)),
            dict(zip(RESULTS, (int(x) for x in m.group(4, 5, 6, 7, 8)))),
        )
    return out


def check_against_summary(s, stderr, what):
    counts = summary_counts(stderr)
    check(
        counts, "%s: a summary with figures per address: %s" % (what, stderr)
    )
    for address, (polls, results) in counts.items():
        check(
            value(s, "t0225_polls_total", address=address) == polls,
            "%s: t0225_polls_total of %s is %s, the summary says %d"
            % (
                what,
                address,
                value(s, "t0225_polls_total", address=address),
                polls,
            ),
        )
        for r, n in results.items():
            got = value(s, "t0225_replies_total", address=address, result=r)
            check(
                got == n,
                "%s: %s %s: %s, the summary says %d"
                % (what, address, r, got, n),
            )


# ---------------------------------------------------------------- frames


def chksum(body):
    return "%04X" % ((-sum(body.encode())) & 0xFFFF)


def length_word(n):
    nib = (n >> 8 & 15) + (n >> 4 & 15) + (n & 15)
    return "%04X" % (((-nib) & 15) << 12 | n)


def frame(address, cid1, cid2, info):
    body = "%04X%02X%02X%s%s" % (
        address,
        cid1,
        cid2,
        length_word(len(info)),
        info,
    )
    return "~" + body + chksum(body) + "\r"


def reading(address, centi):
    return frame(address, 0x00, 0x02, "000000%04X" % centi)


POLL_2001 = "~20010002800800000000FC2B\r"


def escape(b):
    out = ""
    for c in b:
        if c == "\r":
            out += "\\r"
        elif c == "\n":
            out += "\\n"
        elif c == "\\":
            out += "\\\\"
        elif 0x20 <= ord(c) < 0x7F:
            out += c
        else:
            out += "\\x%02X" % ord(c)
    return out


def write_capture(path, polls, foreign_every=1, seed=7):
    """A capture of polls of 0x2001, each answered after a frame of a random
    other address word, and noise now and then."""
    rnd = random.Random(seed)
    with open(path, "w") as f:
        f.write(
            "# t0225-capture 1\n# start 2026-12-21T03:00:00.000000Z\n#"
            " wait-tick 200\n# metrics test\n"
        )
        t = 0.5
        for k in range(polls):
            f.write("%.6f bus %s\n" % (t, escape(POLL_2001)))
            if k % foreign_every == 0:
                a = rnd.randrange(0, 0x10000)
                if a == 0x2001:
                    a = 0x2002
                f.write(
                    "%.6f bus %s\n"
                    % (t + 0.010, escape(reading(a, 1000 + k % 500)))
                )
            if k % 7 == 3:
                f.write("%.6f bus %s\n" % (t + 0.015, escape("\x00\xff")))
            f.write(
                "%.6f bus %s\n"
                % (t + 0.020, escape(reading(0x2001, 2000 + k % 300)))
            )
            t += 0.1
        f.write("%.6f end\n" % t)


# ---------------------------------------------------------------- tests


def test_promtool(a, work):
    promtool = shutil.which("promtool")
    if not promtool:
        skip(
            "promtool not found (Debian's prometheus package; scripts/deps"
            " installs it)"
        )

    # host-sim against its emulator, faults and all: the endpoint while it
    # runs, the file at the end.
    hfile = os.path.join(work, "host-sim.prom")
    cap = os.path.join(work, "host-sim.cap")
    h = subprocess.Popen(
        [
            a.host_sim,
            "--driver",
            a.driver,
            "--sensor-sim",
            a.sensor_sim,
            "--count",
            "40",
            "--interval",
            "0.05",
            "--wait-tick",
            "10",
            "--fault",
            "garbage=0.2",
            "--fault",
            "drop=0.2",
            "--limit",
            "upper_a=20",
            "--metrics",
            "0",
            "--metrics-file",
            hfile,
            "--metrics-interval",
            "0.2",
            "--record",
            cap,
            "--format",
            "jsonl",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    m, _ = wait_line(h, r"metrics on (http://\S+)")
    url = m.group(1)
    status, headers, text = http("GET", url)
    check(
        status == 200
        and headers["Content-Type"].startswith("text/plain; version=0.0.4"),
        "GET /metrics: 200 and the exposition format's type, got %s %s"
        % (status, headers["Content-Type"]),
    )
    promtool_check(promtool, text, "host-sim's endpoint")
    check(http("POST", url, b"")[0] == 405, "POST /metrics: 405")
    check(http("DELETE", url)[0] == 405, "DELETE /metrics: 405")
    status, headers, text = http("GET", url.replace("/metrics", "/"))
    check(
        status == 200
        and headers["Content-Type"] == "text/html; charset=utf-8"
        and 'href="metrics"' in text,
        "GET /: the landing page, linking /metrics: %s %r" % (status, text),
    )
    for method in ["POST", "PUT"]:
        # Empty, with no Content-Length: as curl -X POST sends it.
        req = urllib.request.Request(url, method=method)
        try:
            code = urllib.request.urlopen(req, timeout=10).status
        except urllib.error.HTTPError as e:
            code = e.code
        check(
            code == 405,
            "%s /metrics without a body: 405, got %s" % (method, code),
        )
    check(http("GET", url + "x")[0] == 404, "GET /metricsx: 404")
    out, err = h.communicate(timeout=60)
    check(
        h.returncode in (0, 1),
        "host-sim ended 0 or 1: %s %s" % (h.returncode, err),
    )
    with open(hfile) as f:
        htext = f.read()
    promtool_check(promtool, htext, "host-sim's file")
    hs = samples(htext)
    lines = [json.loads(ln) for ln in out.splitlines()]
    check(
        value(hs, "t0225_polls_total", address="0x2001") == len(lines),
        "host-sim's polls: %s, %d lines"
        % (value(hs, "t0225_polls_total", address="0x2001"), len(lines)),
    )
    for r in ["ok", "bad", "incomplete", "timeout"]:
        n = sum(1 for ln in lines if ln["result"] == r)
        check(
            value(hs, "t0225_replies_total", address="0x2001", result=r) == n,
            "host-sim's %s: %d" % (r, n),
        )
    last = [ln for ln in lines if ln["result"] == "ok"][-1]
    check(
        value(hs, "t0225_temperature_celsius", address="0x2001")
        == last["temperature"],
        "host-sim's reading",
    )
    for p in ["upper_a", "upper_b", "lower"]:
        check(
            value(hs, "t0225_alarm", address="0x2001", point=p)
            == lines[-1][p],
            "host-sim's alarm " + p,
        )
    check(
        value(hs, "t0225_alarm", address="0x2001", point="upper_a") == 1,
        "upper_a in alarm at 24.5 over 20",
    )
    # Every poll a reading or a reason for none; the response times from the
    # poll's last byte on the line to a frame's first, not the cycle's
    # (guard time, poll, wait and reply: some 60 ms at 9600 baud).
    readings = sum(
        1
        for ln in lines
        if ln["result"] == "ok" and ln["temperature"] is not None
    )
    check(
        value(hs, "t0225_readings_total", address="0x2001") == readings,
        "host-sim's readings: %d" % readings,
    )
    without = sum(
        v
        for (n, ls), v in hs.items()
        if n == "t0225_polls_without_reading_total"
    )
    check(
        without == len(lines) - readings,
        "host-sim's polls without a reading: %s of %d" % (without, len(lines)),
    )
    count = value(hs, "t0225_response_time_seconds_count", address="0x2001")
    mean = (
        value(hs, "t0225_response_time_seconds_sum", address="0x2001") / count
    )
    cycle = sum(ln["ms"] for ln in lines) / len(lines) / 1000
    check(
        count > 0 and mean < cycle / 2,
        "host-sim's response time %.4f s, its cycle %.4f s" % (mean, cycle),
    )

    # A sensor that never gives a reading: the poll's own echo accepted as
    # its reply. ok by the driver's result, no reading, no reading's time.
    efile = os.path.join(work, "echo.prom")
    r = subprocess.run(
        [
            a.host_sim,
            "--driver",
            a.driver,
            "--sensor-sim",
            a.sensor_sim,
            "--count",
            "3",
            "--interval",
            "0.05",
            "--fault",
            "echo=1",
            "--metrics-file",
            efile,
        ],
        capture_output=True,
        text=True,
        timeout=60,
    )
    # Each echo that reaches the driver whole and alone is taken for the
    # reply; one that a loaded machine hands over with the reply behind it is
    # refused, and the reply read. The series count what the summary says.
    m = re.search(
        r"(\d+) polls? without a reading: the poll's own echo (\d+)",
        r.stderr,
    )
    echoes = int(m.group(2)) if m else 0
    check(
        r.returncode == 1 and m is not None and echoes >= 1,
        "host-sim --fault echo=1: exit 1 and the echo named: %d %r"
        % (r.returncode, r.stderr),
    )
    with open(efile) as f:
        etext = f.read()
    promtool_check(promtool, etext, "host-sim's file of echoes")
    es = samples(etext)
    readings = value(es, "t0225_readings_total", address="0x2001")
    check(
        value(es, "t0225_replies_total", address="0x2001", result="ok") == 3,
        "the echoes accepted: " + etext,
    )
    check(
        value(
            es,
            "t0225_polls_without_reading_total",
            address="0x2001",
            reason="echo",
        )
        == echoes
        and readings == 3 - echoes,
        "%d polls without a reading, the echo, as the summary says: %s"
        % (echoes, etext),
    )
    check(
        ("t0225_reading_timestamp_seconds{" in etext) == (readings > 0),
        "a reading's time only with a reading: " + etext,
    )

    # The replay of its capture: the file against the summary.
    rfile = os.path.join(work, "replay.prom")
    r = subprocess.run(
        [
            a.frame_tool,
            "replay",
            cap,
            "--driver",
            a.driver,
            "--metrics-file",
            rfile,
        ],
        capture_output=True,
        text=True,
    )
    with open(rfile) as f:
        rtext = f.read()
    promtool_check(promtool, rtext, "replay's file")
    check_against_summary(samples(rtext), r.stderr, "replay")

    # The monitor on a pseudo-terminal of the test's: the endpoint while it
    # watches frames, noise and another device's frames.
    master, slave = os.openpty()
    tty.setraw(slave)
    mfile = os.path.join(work, "monitor.prom")
    mon = subprocess.Popen(
        [
            a.frame_tool,
            "monitor",
            "-p",
            os.ttyname(slave),
            "--driver",
            a.driver,
            "--wait-tick",
            "20",
            "--metrics",
            "127.0.0.1:0",
            "--metrics-file",
            mfile,
            "--format",
            "jsonl",
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    m, _ = wait_line(mon, r"metrics on (http://\S+)")
    url = m.group(1)
    for k in range(5):
        os.write(master, POLL_2001.encode())
        time.sleep(0.01)
        os.write(master, reading(0x2002 + k, 1500).encode() + b"\x00\xff")
        time.sleep(0.01)
        if k != 2:
            os.write(master, reading(0x2001, 2345).encode())
        time.sleep(0.2)
    # The snapshot is made afresh when the monitor's loop next runs: at the
    # latest a second after the line fell quiet.
    time.sleep(1.5)
    status, _, text = http("GET", url)
    promtool_check(promtool, text, "the monitor's endpoint")
    s = samples(text)
    check(
        value(s, "t0225_polls_total", address="0x2001") == 5,
        "the monitor's endpoint: 5 polls: " + text,
    )
    check(
        value(s, "t0225_foreign_frames_total", address="0x2004") == 1,
        "another device's frame by its address",
    )
    check(
        value(s, "t0225_temperature_celsius", address="0x2001") == 23.45,
        "the monitor's reading",
    )
    # The monitor knows no limits of the unit: it claims no alarm state.
    check(
        "t0225_alarm{" not in text,
        "the monitor's endpoint has no alarm state: " + text,
    )
    check(
        value(s, "t0225_noise_bytes_total") == 10,
        "the monitor's noise: 10 bytes",
    )
    mon.send_signal(signal.SIGINT)
    _, err = mon.communicate(timeout=30)
    with open(mfile) as f:
        mtext = f.read()
    promtool_check(promtool, mtext, "the monitor's file")
    check_against_summary(samples(mtext), err, "monitor")
    os.close(master)
    os.close(slave)

    # A port taken, a file that cannot be written: one line naming it, exit 3.
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port = taken.getsockname()[1]
    for cmd, expected in [
        (
            [a.frame_tool, "replay", cap, "--metrics", str(port)],
            "frame-tool: --metrics %d: Address already in use" % port,
        ),
        (
            [a.frame_tool, "replay", cap, "--metrics", "127.0.0.1:%d" % port],
            "frame-tool: --metrics 127.0.0.1:%d: Address already in use"
            % port,
        ),
        (
            [
                a.frame_tool,
                "replay",
                cap,
                "--metrics-file",
                "/nonexistent/t0225.prom",
            ],
            (
                "frame-tool: --metrics-file /nonexistent/t0225.prom: No such"
                " file or directory"
            ),
        ),
        (
            [
                a.host_sim,
                "--sensor-sim",
                a.sensor_sim,
                "--count",
                "1",
                "--metrics",
                str(port),
            ],
            "host-sim: --metrics %d: Address already in use" % port,
        ),
        (
            [
                a.host_sim,
                "--sensor-sim",
                a.sensor_sim,
                "--count",
                "1",
                "--metrics-file",
                "/nonexistent/h.prom",
            ],
            (
                "host-sim: --metrics-file /nonexistent/h.prom: No such file or"
                " directory"
            ),
        ),
    ]:
        r = subprocess.run(
            cmd + ["--driver", a.driver],
            capture_output=True,
            text=True,
            timeout=60,
        )
        check(
            r.returncode == 3 and expected + "\n" in r.stderr,
            "%s: exit 3 and %r, got %d %r"
            % (" ".join(cmd[1:]), expected, r.returncode, r.stderr),
        )
    taken.close()
    r = subprocess.run(
        [a.frame_tool, "replay", cap, "--metrics", "host:port"],
        capture_output=True,
        text=True,
    )
    check(
        r.returncode == 2
        and "--metrics: 'host:port' is not HOST:PORT" in r.stderr,
        "--metrics host:port: a usage error, exit 2: %d %r"
        % (r.returncode, r.stderr),
    )

    # The rules as they ship.
    rules = os.path.join(a.rules_dir, "t0225-rules.yml")
    r = subprocess.run(
        [promtool, "check", "rules", rules], capture_output=True, text=True
    )
    check(
        r.returncode == 0 and "SUCCESS: 10 rules found" in r.stdout,
        "promtool check rules: " + r.stdout + r.stderr,
    )
    r = subprocess.run(
        [promtool, "test", "rules", "t0225-rules.test.yml"],
        cwd=os.path.join(a.rules_dir, "tests"),
        capture_output=True,
        text=True,
    )
    check(r.returncode == 0, "promtool test rules: " + r.stdout + r.stderr)
    for f in ["prometheus.yml", "prometheus-textfile.yml"]:
        r = subprocess.run(
            [promtool, "check", "config", os.path.join(a.rules_dir, f)],
            capture_output=True,
            text=True,
        )
        check(
            r.returncode == 0,
            "promtool check config %s: %s%s" % (f, r.stdout, r.stderr),
        )


class Relay:
    """A line between host-sim and sensor-sim through the test, with a tap
    on each wire for the monitor: what the host sends, what reaches it."""

    def __init__(self, sensor_path):
        self.host_master, self.host_slave = os.openpty()
        self.tx_master, self.tx_slave = os.openpty()
        self.rx_master, self.rx_slave = os.openpty()
        for fd in (self.host_slave, self.tx_slave, self.rx_slave):
            tty.setraw(fd)
        self.sensor = os.open(sensor_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.sensor)
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def path(self, fd):
        return os.ttyname(fd)

    def run(self):
        while not self.stop:
            r, _, _ = select.select(
                [self.host_master, self.sensor], [], [], 0.1
            )
            for fd in r:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                if fd == self.host_master:
                    os.write(self.sensor, data)
                    os.write(self.tx_master, data)
                else:
                    os.write(self.host_master, data)
                    os.write(self.rx_master, data)
            # What the monitor's taps hold is read by the monitor alone.


def query(prom, q):
    status, _, body = http(
        "GET", prom + "/api/v1/query?" + urllib.parse.urlencode({"query": q})
    )
    if status != 200:
        return []
    return json.loads(body)["data"]["result"]


def scalar(prom, q):
    r = query(prom, q)
    return float(r[0]["value"][1]) if r else None


def textfile_duplicates(node_exporter, work):
    """node_exporter with one series in two .prom files: it answers 200 with
    the first file's sample (by name) alone, drops the other's without a
    word in the scrape (node_textfile_scrape_error 0), and logs an error."""
    d = os.path.join(work, "duplicates")
    os.makedirs(d)
    for name, n in [("a.prom", 5), ("b.prom", 7)]:
        with open(os.path.join(d, name), "w") as f:
            f.write(
                '# TYPE t0225_polls_total'
                ' counter\nt0225_polls_total{address="0x2001"} %d\n' % n
            )
    port = free_port()
    log = open(os.path.join(work, "duplicates.log"), "w+")
    node = subprocess.Popen(
        [
            node_exporter,
            "--web.listen-address=127.0.0.1:%d" % port,
            "--collector.disable-defaults",
            "--collector.textfile",
            "--collector.textfile.directory=" + d,
        ],
        stdout=log,
        stderr=log,
    )
    try:
        status, text = None, ""
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                status, _, text = http(
                    "GET", "http://127.0.0.1:%d/metrics" % port, timeout=2
                )
                break
            except OSError:
                time.sleep(0.1)
        s = samples(text)
        check(
            status == 200,
            "node_exporter with a series in two files answers %s" % status,
        )
        check(
            value(s, "t0225_polls_total", address="0x2001") == 5,
            "the first file's sample alone: " + text,
        )
        check(
            value(s, "node_textfile_scrape_error") == 0,
            "no scrape error in the text: " + text,
        )
    finally:
        node.terminate()
        node.wait(timeout=10)
    log.seek(0)
    check(
        "was collected before with the same name and label values"
        in log.read(),
        "node_exporter logs the duplicate",
    )


def test_live(a, work):
    prometheus = shutil.which("prometheus")
    node_exporter = shutil.which("prometheus-node-exporter") or shutil.which(
        "node_exporter"
    )
    if not prometheus or not node_exporter:
        skip(
            "prometheus or prometheus-node-exporter not found (Debian"
            " packages; scripts/deps installs them)"
        )
    textfile_duplicates(node_exporter, work)
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        procs.append(p)
        return p

    try:
        sensor = start(
            [
                a.sensor_sim,
                "--address",
                "2001",
                "--fault",
                "garbage=0.15",
                "--fault",
                "corrupt=0.1",
                "--profile",
                "22:26:0.25",
                "--seed",
                "3",
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        relay = Relay(sensor.stdout.readline().strip())
        textdir = os.path.join(work, "textfile")
        os.makedirs(textdir)
        # Output to files: a pipe nobody reads would hold the monitor back.
        mout_file = open(os.path.join(work, "monitor.jsonl"), "w+")
        mon = start(
            [
                a.frame_tool,
                "monitor",
                "-p",
                relay.path(relay.tx_slave),
                "-p",
                relay.path(relay.rx_slave),
                "--driver",
                a.driver,
                "--wait-tick",
                "20",
                "--metrics",
                "127.0.0.1:0",
                "--metrics-file",
                os.path.join(textdir, "t0225.prom"),
                "--metrics-interval",
                "0.5",
                "--format",
                "jsonl",
            ],
            stdout=mout_file,
            stderr=subprocess.PIPE,
            text=True,
        )
        monitor_url = wait_line(mon, r"metrics on http://(\S+)/metrics")[
            0
        ].group(1)
        node_port, prom_port, host_port = free_port(), free_port(), free_port()
        start(
            [
                node_exporter,
                "--web.listen-address=127.0.0.1:%d" % node_port,
                "--collector.disable-defaults",
                "--collector.textfile",
                "--collector.textfile.directory=" + textdir,
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        # The shipped rules with their windows in seconds instead of minutes.
        with open(os.path.join(a.rules_dir, "t0225-rules.yml")) as f:
            rules = f.read()
        rules = re.sub(r"\[(\d+)m\]", r"[\1s]", rules)
        rules = re.sub(r"for: (\d+)m", r"for: \1s", rules)
        with open(os.path.join(work, "rules.yml"), "w") as f:
            f.write(rules)
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write(
                """global:
  scrape_interval: 500ms
  evaluation_interval: 500ms
rule_files: [rules.yml]
scrape_configs:
  - job_name: monitor
    static_configs: [{targets: ['%s']}]
  - job_name: node
    static_configs: [{targets: ['127.0.0.1:%d']}]
  - job_name: host-sim
    static_configs: [{targets: ['127.0.0.1:%d']}]
"""
                % (monitor_url, node_port, host_port)
            )
        start(
            [
                prometheus,
                "--config.file=" + os.path.join(work, "prometheus.yml"),
                "--storage.tsdb.path=" + os.path.join(work, "data"),
                "--web.listen-address=127.0.0.1:%d" % prom_port,
                "--storage.tsdb.retention.time=1h",
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        prom = "http://127.0.0.1:%d" % prom_port
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                if http("GET", prom + "/-/ready", timeout=1)[0] == 200:
                    break
            except OSError:
                pass
            time.sleep(0.2)

        # host-sim polls 0x2001 (the sensor) and 0x2002 (nobody: silent)
        # until Prometheus has scraped 45 polls of each from it.
        hout = open(os.path.join(work, "host-sim.jsonl"), "w+")
        host = start(
            [
                a.host_sim,
                "--driver",
                a.driver,
                "--port",
                relay.path(relay.host_slave),
                "--address",
                "2001",
                "--address",
                "2002",
                "--wait-tick",
                "20",
                "--interval",
                "0.1",
                "--limit",
                "upper_a=24",
                "--metrics",
                "127.0.0.1:%d" % host_port,
                "--format",
                "jsonl",
            ],
            stdout=hout,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        silent_fired = set()
        no_reading = set()
        deadline = time.time() + 45
        host_polls = None
        while time.time() < deadline:
            for r in query(
                prom,
                'ALERTS{alertname="T0225SensorSilent",alertstate="firing"}',
            ):
                silent_fired.add((r["metric"]["job"], r["metric"]["address"]))
            for r in query(
                prom, 'ALERTS{alertname="T0225NoReading",alertstate="firing"}'
            ):
                no_reading.add(
                    (
                        r["metric"]["job"],
                        r["metric"]["address"],
                        r["metric"]["reason"],
                    )
                )
            # host-sim's figures, all of one scrape, before it is stopped: one
            # query, as a scrape lands between two queries.
            snap = query(
                prom,
                (
                    '{job="host-sim",__name__=~"t0225_(polls_total'
                    '|replies_total|temperature_celsius|alarm)"}'
                ),
            )
            fired = (
                ("monitor", "0x2002") in silent_fired
                and ("node", "0x2002") in silent_fired
                and ("monitor", "0x2002", "timeout") in no_reading
                and ("host-sim", "0x2002", "timeout") in no_reading
            )

            def pick(name, **labels):
                return [
                    float(r["value"][1])
                    for r in snap
                    if r["metric"]["__name__"] == name
                    and all(r["metric"].get(k) == v for k, v in labels.items())
                ]

            polls_by_address = pick("t0225_polls_total")
            n = min(polls_by_address) if polls_by_address else None
            if n is not None and n >= 45 and fired:
                host_polls = n
                host_reading = (
                    pick("t0225_temperature_celsius", address="0x2001")
                    or [None]
                )[0]
                host_alarms = {
                    p: (
                        pick("t0225_alarm", address="0x2001", point=p)
                        or [None]
                    )[0]
                    for p in ["upper_a", "upper_b", "lower"]
                }
                host_alarm_2002 = pick("t0225_alarm", address="0x2002")
                host_sum = sum(polls_by_address)
                if host_sum == sum(pick("t0225_replies_total")):
                    break
            time.sleep(0.25)
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=30)
        hout.seek(0)
        lines = [json.loads(ln) for ln in hout.read().splitlines()]
        check(
            host_polls is not None,
            "Prometheus scraped 45 polls of each address from host-sim",
        )
        check(
            ("monitor", "0x2002") in silent_fired
            and ("node", "0x2002") in silent_fired,
            "T0225SensorSilent fired for 0x2002 from the endpoint and the"
            " textfile: %s" % silent_fired,
        )
        check(
            not any(a == "0x2001" for _, a in silent_fired),
            "no silent alert for 0x2001: %s" % silent_fired,
        )
        check(
            ("monitor", "0x2002", "timeout") in no_reading
            and ("host-sim", "0x2002", "timeout") in no_reading,
            "T0225NoReading fired for 0x2002's timeouts from the monitor and"
            " host-sim: %s" % no_reading,
        )
        check(
            not any(a == "0x2001" for _, a, _ in no_reading),
            "no reading alert for 0x2001: %s" % no_reading,
        )
        if host_polls is not None:
            # What host-sim had published when Prometheus scraped it.
            seen = lines[: int(host_sum)]
            hlast = [
                ln
                for ln in seen
                if ln["address"] == "0x2001" and ln["result"] == "ok"
            ][-1]
            check(
                host_reading == hlast["temperature"],
                "host-sim: reading %s, host-sim showed %s"
                % (host_reading, hlast["temperature"]),
            )
            hend = [ln for ln in seen if ln["address"] == "0x2001"][-1]
            for p in ["upper_a", "upper_b", "lower"]:
                check(
                    host_alarms[p] == hend[p],
                    "host-sim: alarm %s %s, host-sim showed %s"
                    % (p, host_alarms[p], hend[p]),
                )
            check(
                host_alarm_2002 == [],
                "no alarm state for 0x2002, never evaluated: %s"
                % host_alarm_2002,
            )

        # Every poll host-sim made scraped from the monitor and the textfile,
        # then the last wait's end: a snapshot at most a second old, a file
        # written every half second, a scrape every half second.
        polls = len(lines)
        deadline = time.time() + 20
        q = 'sum by (job) (t0225_polls_total{job!="host-sim"})'
        got = {}
        while time.time() < deadline:
            got = {
                r["metric"]["job"]: float(r["value"][1])
                for r in query(prom, q)
            }
            # A poll that SIGTERM cut short is the monitor's, not host-sim's.
            if got.get("monitor", 0) >= polls and got.get("node") == got.get(
                "monitor"
            ):
                break
            time.sleep(0.25)
        check(
            got.get("monitor", 0) in (polls, polls + 1),
            "every poll scraped: %s of %d" % (got, polls),
        )
        time.sleep(2)
        # Prometheus's figures while the monitor still runs (once it ends,
        # its series go stale), then the monitor's summary.
        jobs = {}
        for job in ["monitor", "node"]:
            for address in ["0x2001", "0x2002"]:
                got = {
                    "polls": scalar(
                        prom,
                        't0225_polls_total{job="%s",address="%s"}'
                        % (job, address),
                    )
                }
                for r in RESULTS:
                    got[r] = scalar(
                        prom,
                        't0225_replies_total{job="%s",address="%s",'
                        'result="%s"}' % (job, address, r),
                    )
                got["temperature"] = scalar(
                    prom,
                    't0225_temperature_celsius{job="%s",address="%s"}'
                    % (job, address),
                )
                jobs[(job, address)] = got
        build_info = scalar(
            prom,
            (
                'count(t0225_build_info{job="monitor",'
                'driver_sha256=~"[0-9a-f]{64}"})'
            ),
        )
        mon.send_signal(signal.SIGINT)
        _, merr = mon.communicate(timeout=30)
        mout_file.seek(0)
        mout = mout_file.read()
        counts = summary_counts(merr)
        check(
            set(counts) == {"0x2001", "0x2002"},
            "the monitor's summary names both addresses: " + merr,
        )
        for job in ["monitor", "node"]:
            for address, (n, results) in counts.items():
                got = jobs[(job, address)]
                check(
                    got["polls"] == n,
                    "%s: polls of %s %s, the summary says %d"
                    % (job, address, got["polls"], n),
                )
                for r, k in results.items():
                    check(
                        got[r] == k,
                        "%s: %s %s %s, the summary says %d"
                        % (job, address, r, got[r], k),
                    )
        check(
            counts["0x2001"][1]["bad"] > 0
            and counts["0x2002"][1]["timeout"] > 0
            and counts["0x2002"][1]["ok"] == 0,
            "faults seen: bad replies of 0x2001, 0x2002 timing out: %s"
            % counts,
        )
        # The reading: the monitor's last accepted one, and host-sim's.
        events = [json.loads(ln) for ln in mout.splitlines()]
        last = [
            e for e in events if e["kind"] == "reply" and e["result"] == "ok"
        ][-1]
        for job in ["monitor", "node"]:
            got = jobs[(job, "0x2001")]["temperature"]
            check(
                got == last["temperature"],
                "%s: reading %s, the monitor showed %s"
                % (job, got, last["temperature"]),
            )
        check(build_info == 1, "build_info names the driver's SHA-256")
        if a.screenshot:
            screenshot(a, prom, work)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def screenshot(a, prom, work):
    chromium = shutil.which("chromium")
    if not chromium:
        print("chromium not found: no screenshot", flush=True)
        return
    expr = (
        'sum by (address, result)'
        ' (rate(t0225_replies_total{job="monitor",'
        'result=~"ok|bad|timeout"}[3s]))'
    )
    url = (
        prom
        + "/graph?"
        + urllib.parse.urlencode(
            {
                "g0.expr": expr,
                "g0.tab": "0",
                "g0.range_input": "40s",
                "g0.stacked": "0",
                "g0.show_exemplars": "0",
            }
        )
    )
    profile = tempfile.mkdtemp(dir=work)
    cmd = [
        chromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile,
        "--window-size=1400,900",
        "--virtual-time-budget=8000",
        "--screenshot=" + a.screenshot,
        url,
    ]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    subprocess.run(cmd, capture_output=True, timeout=120)
    print("screenshot of %s written to %s" % (url, a.screenshot), flush=True)


def test_stall(a, work):
    cap = os.path.join(work, "long.cap")
    write_capture(cap, a.polls)

    def replay(extra):
        p = subprocess.Popen(
            [
                a.frame_tool,
                "replay",
                cap,
                "--driver",
                a.driver,
                "--format",
                "jsonl",
            ]
            + extra,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        return p

    pfile = os.path.join(work, "long.prom")
    alone = replay(["--metrics-file", pfile])
    events_alone, err_alone = alone.communicate(timeout=600)
    check(alone.returncode == 0, "the replay alone: exit 0: " + err_alone)
    # A frame of a random address word in every wait: the series of other
    # devices' words stay under their cap, the rest counted together.
    with open(pfile) as f:
        s = samples(f.read())
    foreign = {
        dict(k[1])["address"]: v
        for k, v in s.items()
        if k[0] == "t0225_foreign_frames_total"
    }
    check(
        len(foreign) == 33
        and foreign["other"] > 0
        and sum(foreign.values()) == a.polls,
        "32 address words and the rest together: %d series, %s in all"
        % (len(foreign), sum(foreign.values())),
    )

    p = replay(["--metrics", "127.0.0.1:0"])
    url = wait_line(p, r"metrics on (http://\S+)")[0].group(1)
    host, port = (
        urllib.parse.urlsplit(url).hostname,
        urllib.parse.urlsplit(url).port,
    )
    # One scraper that connects, sends half a request and stalls for 10 s.
    stalled = socket.create_connection((host, port))
    stalled_at = time.time()
    stalled.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
    answers = []

    def scrape():
        try:
            status, _, text = http("GET", url, timeout=30)
            answers.append((status, "t0225_build_info" in text))
        except OSError as e:
            answers.append((str(e), False))

    threads = [threading.Thread(target=scrape) for _ in range(100)]
    for t in threads:
        t.start()
    # The events to the replay's end, when standard output is closed; the
    # endpoint stays, its line after the summary, until a stop signal.
    out = []
    reader = threading.Thread(target=lambda: out.append(p.stdout.read()))
    reader.start()
    err_lines = []
    deadline = time.time() + 600
    while time.time() < deadline and not (
        err_lines and "its figures stay on " + url in err_lines[-1]
    ):
        line = p.stderr.readline()
        if not line:
            break
        err_lines.append(line)
    reader.join(timeout=600)
    for t in threads:
        t.join()
    check(
        p.poll() is None and err_lines and "until stopped" in err_lines[-1],
        "the replay ended, its endpoint kept: %s" % "".join(err_lines[-3:]),
    )
    status, _, text = http("GET", url, timeout=30)
    check(status == 200, "a scrape after the replay's end: %s" % status)
    check_against_summary(
        samples(text),
        "".join(err_lines),
        "the replay's endpoint after its end",
    )
    p.send_signal(signal.SIGTERM)
    err = "".join(err_lines) + p.stderr.read()
    p.wait(timeout=60)
    time.sleep(
        max(0.0, stalled_at + 10 - time.time())
    )  # the stall lasts its 10 s
    stalled.close()
    events = out[0] if out else ""
    check(
        p.returncode == 0,
        "the replay with scrapers, stopped once it had ended: exit 0: " + err,
    )
    check(
        events == events_alone,
        "every event the same with a stalled scraper and 100 at once",
    )
    check(summary_counts(err) == summary_counts(err_alone), "the same summary")
    ok = sum(1 for s, good in answers if s == 200 and good)
    # The endpoint stays until stopped: every scrape is answered, also
    # those that came after the replay ended.
    check(ok == 100, "all 100 scrapes answered: %d, %s" % (ok, answers[:5]))


def openssl(*args, cwd):
    subprocess.run(
        ["openssl"] + list(args),
        cwd=cwd,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def make_certs(d):
    """A CA, a server certificate for 127.0.0.1 and a client certificate
    of it; the server's renewed, and a client of another CA."""
    for ca in ["ca", "rogue-ca"]:
        openssl(
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:P-256",
            "-nodes",
            "-keyout",
            ca + ".key",
            "-out",
            ca + ".crt",
            "-days",
            "2",
            "-subj",
            "/CN=t0225 test " + ca,
            cwd=d,
        )
    with open(os.path.join(d, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for name, ca in [
        ("server", "ca"),
        ("client", "ca"),
        ("rogue", "rogue-ca"),
    ]:
        openssl(
            "req",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:P-256",
            "-nodes",
            "-keyout",
            name + ".key",
            "-out",
            name + ".csr",
            "-subj",
            "/CN=" + name,
            cwd=d,
        )
        openssl(
            "x509",
            "-req",
            "-in",
            name + ".csr",
            "-CA",
            ca + ".crt",
            "-CAkey",
            ca + ".key",
            "-CAcreateserial",
            "-out",
            name + ".crt",
            "-days",
            "2",
            "-extfile",
            "ext",
            cwd=d,
        )
    # The server's certificate renewed for the same key, as a renewal does.
    openssl(
        "x509",
        "-req",
        "-in",
        "server.csr",
        "-CA",
        "ca.crt",
        "-CAkey",
        "ca.key",
        "-CAcreateserial",
        "-out",
        "renewed.crt",
        "-days",
        "3",
        "-extfile",
        "ext",
        cwd=d,
    )


def bcrypt_hash(user, password):
    """The hash htpasswd makes (cost 4: quick), else libcrypt's own."""
    if shutil.which("htpasswd"):
        r = subprocess.run(
            ["htpasswd", "-nbBC", "4", user, password],
            capture_output=True,
            text=True,
            check=True,
        )
        return r.stdout.strip().split(":", 1)[1]
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import crypt
    return crypt.crypt(
        password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)
    )


def https(url, ca, user=None, password=None, cert=None, timeout=5):
    """GET over TLS: (status, text, the server's certificate in DER)."""
    import base64
    import ssl

    ctx = ssl.create_default_context(cafile=ca)
    if cert:
        ctx.load_cert_chain(cert + ".crt", cert + ".key")
    u = urllib.parse.urlsplit(url)
    with socket.create_connection(
        (u.hostname, u.port), timeout=timeout
    ) as raw:
        with ctx.wrap_socket(raw, server_hostname=u.hostname) as t:
            head = (
                "GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % u.path
            )
            if user is not None:
                head += (
                    "Authorization: Basic %s\r\n"
                    % base64.b64encode(
                        ("%s:%s" % (user, password)).encode()
                    ).decode()
                )
            t.sendall((head + "\r\n").encode())
            answer = b""
            while True:
                b = t.recv(65536)
                if not b:
                    break
                answer += b
            der = t.getpeercert(binary_form=True)
    text = answer.decode(errors="replace")
    status = int(text.split(" ", 2)[1]) if text.startswith("HTTP/1.1 ") else 0
    return status, text, der


def der_of(path):
    import ssl

    with open(path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def test_endpoint(a, work):
    promtool = shutil.which("promtool")
    prometheus = shutil.which("prometheus")
    if not promtool or not prometheus or not shutil.which("openssl"):
        skip(
            "prometheus or openssl not found (Debian packages; scripts/deps"
            " installs them)"
        )
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        procs.append(p)
        return p

    def host_sim(extra, **kw):
        return start(
            [
                a.host_sim,
                "--driver",
                a.driver,
                "--sensor-sim",
                a.sensor_sim,
                "--interval",
                "0.2",
                "--wait-tick",
                "20",
                "--format",
                "jsonl",
            ]
            + extra,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            **kw
        )

    cap = os.path.join(work, "short.cap")
    write_capture(cap, 20)
    master, slave = os.openpty()
    tty.setraw(slave)
    try:
        # One port, one owner: a port host-sim serves is refused to each tool.
        holder = host_sim(["--metrics", "127.0.0.1:0"])
        port = int(
            wait_line(holder, r"metrics on http://127.0.0.1:(\d+)/metrics")[
                0
            ].group(1)
        )
        for cmd in [
            [a.host_sim, "--sensor-sim", a.sensor_sim, "--count", "1"],
            [a.frame_tool, "monitor", "-p", os.ttyname(slave)],
            [a.frame_tool, "replay", cap],
        ]:
            r = subprocess.run(
                cmd
                + ["--driver", a.driver, "--metrics", "127.0.0.1:%d" % port],
                capture_output=True,
                text=True,
                timeout=30,
            )
            expected = (
                "%s: --metrics 127.0.0.1:%d: Address already in use\n"
                % (os.path.basename(cmd[0]), port)
            )
            # The monitor names the line it opened before the endpoint.
            check(
                r.returncode == 3
                and r.stderr.endswith(expected)
                and r.stderr.count("\n") <= 2,
                "%s on a port host-sim serves: exit 3 and %r, got %d %r"
                % (" ".join(cmd[1:2]), expected, r.returncode, r.stderr),
            )
        check(
            http("GET", "http://127.0.0.1:%d/metrics" % port)[0] == 200,
            "the first owner still serves",
        )
        holder.send_signal(signal.SIGTERM)
        holder.communicate(timeout=10)

        # A stop signal ends the run with its summary, whatever the clients
        # do: 20 connections idle, 8 sending a byte at a time.
        for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            h = host_sim(["--metrics", "127.0.0.1:0"])
            port = int(
                wait_line(h, r"metrics on http://127.0.0.1:(\d+)/metrics")[
                    0
                ].group(1)
            )
            idle = [
                socket.create_connection(("127.0.0.1", port))
                for _ in range(20)
            ]
            slow = [
                socket.create_connection(("127.0.0.1", port)) for _ in range(8)
            ]
            request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n"
            for k in range(3):
                for c in slow:
                    c.sendall(request[k : k + 1])
                time.sleep(0.1)
            status = http(
                "GET", "http://127.0.0.1:%d/metrics" % port, timeout=5
            )[0]
            check(
                status == 200,
                "a scrape among idle and slow clients: %s" % status,
            )
            t0 = time.time()
            h.send_signal(sig)
            k = 3
            while h.poll() is None and time.time() < t0 + 5:
                for c in slow:
                    try:
                        c.sendall(request[k : k + 1])
                    except OSError:
                        pass
                k += 1
                time.sleep(0.05)
            ended = h.poll() is not None
            elapsed = time.time() - t0
            err = h.communicate(timeout=10)[1] if ended else ""
            check(
                ended and re.search(r"host-sim: \d+ cycles, \d+ polls", err),
                "%s ends host-sim with its summary among 28 clients: %s after"
                " %.2f s, %r"
                % (
                    sig.name,
                    "ended" if ended else "still running",
                    elapsed,
                    err,
                ),
            )
            print(
                "%s: host-sim ended in %.3f s among 20 idle and 8 slow clients"
                % (sig.name, elapsed),
                flush=True,
            )
            for c in idle + slow:
                c.close()

        # TLS with basic auth (A), and with a client certificate (B).
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        make_certs(certs)
        ca = os.path.join(certs, "ca.crt")
        a_config = os.path.join(certs, "a.yml")
        with open(a_config, "w") as f:
            f.write(
                "tls_server_config:\n  cert_file: server.crt\n  key_file:"
                " server.key\nbasic_auth_users:\n  prometheus: %s\n"
                % bcrypt_hash("prometheus", "secret")
            )
        b_config = os.path.join(certs, "b.yml")
        with open(b_config, "w") as f:
            f.write(
                "tls_server_config:\n  cert_file: server.crt\n  key_file:"
                " server.key\n  client_auth_type: RequireAndVerifyClientCert\n"
                "  client_ca_file: ca.crt\n"
            )
        for c in [a_config, b_config]:
            r = subprocess.run(
                [promtool, "check", "web-config", c],
                capture_output=True,
                text=True,
            )
            check(
                r.returncode == 0,
                "promtool check web-config %s: %s%s" % (c, r.stdout, r.stderr),
            )
        a_host = host_sim(
            ["--metrics", "127.0.0.1:0", "--metrics-web-config", a_config]
        )
        a_port = int(
            wait_line(a_host, r"metrics on https://127.0.0.1:(\d+)/metrics")[
                0
            ].group(1)
        )
        b_host = host_sim(
            ["--metrics", "127.0.0.1:0", "--metrics-web-config", b_config]
        )
        b_port = int(
            wait_line(b_host, r"metrics on https://127.0.0.1:(\d+)/metrics")[
                0
            ].group(1)
        )
        prom_port = free_port()
        with open(os.path.join(work, "password"), "w") as f:
            f.write("secret")
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write(
                """global:
  scrape_interval: 500ms
scrape_configs:
  - job_name: auth
    scheme: https
    tls_config: {ca_file: '%(ca)s'}
    basic_auth: {username: prometheus, password_file: '%(work)s/password'}
    static_configs: [{targets: ['127.0.0.1:%(a)d']}]
  - job_name: wrong
    scheme: https
    tls_config: {ca_file: '%(ca)s'}
    basic_auth: {username: prometheus, password: wrong}
    static_configs: [{targets: ['127.0.0.1:%(a)d']}]
  - job_name: cert
    scheme: https
    tls_config:
      ca_file: '%(ca)s'
      cert_file: '%(certs)s/client.crt'
      key_file: '%(certs)s/client.key'
    static_configs: [{targets: ['127.0.0.1:%(b)d']}]
  - job_name: rogue
    scheme: https
    tls_config:
      ca_file: '%(ca)s'
      cert_file: '%(certs)s/rogue.crt'
      key_file: '%(certs)s/rogue.key'
    static_configs: [{targets: ['127.0.0.1:%(b)d']}]
"""
                % {
                    "ca": ca,
                    "work": work,
                    "certs": certs,
                    "a": a_port,
                    "b": b_port,
                }
            )
        start(
            [
                prometheus,
                "--config.file=" + os.path.join(work, "prometheus.yml"),
                "--storage.tsdb.path=" + os.path.join(work, "data"),
                "--web.listen-address=127.0.0.1:%d" % prom_port,
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        prom = "http://127.0.0.1:%d" % prom_port
        targets = {}
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                status, _, text = http(
                    "GET", prom + "/api/v1/targets", timeout=1
                )
                if status == 200:
                    targets = {
                        t["labels"]["job"]: t
                        for t in json.loads(text)["data"]["activeTargets"]
                    }
                    if len(targets) == 4 and all(
                        t["health"] != "unknown" for t in targets.values()
                    ):
                        break
            except OSError:
                pass
            time.sleep(0.3)
        ups = {}
        for r in query(prom, "up"):
            ups[r["metric"]["job"]] = float(r["value"][1])
        check(
            ups.get("auth") == 1,
            "TLS and basic auth: up 1: %s %s" % (ups, targets.get("auth")),
        )
        check(
            ups.get("cert") == 1,
            "TLS and a client certificate: up 1: %s %s"
            % (ups, targets.get("cert")),
        )
        check(
            ups.get("wrong") == 0
            and "401" in targets.get("wrong", {}).get("lastError", ""),
            "a wrong password: up 0, the error names 401: %s %s"
            % (ups, targets.get("wrong")),
        )
        check(
            ups.get("rogue") == 0,
            "a client certificate of another CA: up 0: %s %s"
            % (ups, targets.get("rogue")),
        )
        samples_a = query(prom, 't0225_polls_total{job="auth"}')
        check(
            len(samples_a) == 1,
            "host-sim's figures scraped over TLS: %s" % samples_a,
        )

        # Plain HTTP to the TLS port: refused, the server serves on.
        with socket.create_connection(("127.0.0.1", a_port), timeout=5) as c:
            c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                got = c.recv(4096)
            except OSError:
                got = b""
        check(
            not got.startswith(b"HTTP/1.1 200"),
            "plain HTTP to the TLS port not served: %r" % got[:40],
        )
        status, _, _ = https(
            "https://127.0.0.1:%d/metrics" % a_port, ca, "prometheus", "secret"
        )
        check(status == 200, "TLS served after plain HTTP: %s" % status)
        status, _, _ = https("https://127.0.0.1:%d/metrics" % b_port, ca)
        check(
            status == 0,
            "no client certificate where one is required: no answer, got %s"
            % status,
        )

        # The configuration read again: a new password, then a renewed
        # certificate, each served within seconds, no restart.
        with open(a_config + ".new", "w") as f:
            f.write(
                "tls_server_config:\n  cert_file: server.crt\n  key_file:"
                " server.key\nbasic_auth_users:\n  prometheus: %s\n"
                % bcrypt_hash("prometheus", "renewed")
            )
        os.rename(a_config + ".new", a_config)
        url = "https://127.0.0.1:%d/metrics" % a_port
        deadline = time.time() + 10
        while (
            time.time() < deadline
            and https(url, ca, "prometheus", "renewed")[0] != 200
        ):
            time.sleep(0.2)
        check(
            https(url, ca, "prometheus", "renewed")[0] == 200,
            "the new password taken",
        )
        check(
            https(url, ca, "prometheus", "secret")[0] == 401,
            "the old password refused",
        )
        old_der = https(url, ca, "prometheus", "renewed")[2]
        check(
            old_der == der_of(os.path.join(certs, "server.crt")),
            "the first certificate served",
        )
        shutil.copy(
            os.path.join(certs, "renewed.crt"),
            os.path.join(certs, "server.crt.new"),
        )
        os.rename(
            os.path.join(certs, "server.crt.new"),
            os.path.join(certs, "server.crt"),
        )
        renewed = der_of(os.path.join(certs, "renewed.crt"))
        deadline = time.time() + 10
        cut = []
        while time.time() < deadline:
            try:
                if https(url, ca, "prometheus", "renewed")[2] == renewed:
                    break
            except (OSError, ValueError) as e:
                cut.append(repr(e))
            time.sleep(0.2)
        check(not cut, "no request cut by the reading: %s" % cut)
        try:
            served = https(url, ca, "prometheus", "renewed")[2]
        except OSError as e:
            served = str(e)
        if not check(
            served == renewed,
            "the renewed certificate served, no restart: %r" % served[:60],
        ):
            a_host.send_signal(signal.SIGTERM)
            print(a_host.communicate(timeout=10)[1])
            return
        # A change that does not read: said once, the last good one kept.
        with open(a_config, "a") as f:
            f.write("bogus: 1\n")
        try:
            seen = "".join(
                wait_line(a_host, r"the file has no key bogus", limit=10)[1]
            )
        except RuntimeError as e:
            seen = str(e)
        check(
            https(url, ca, "prometheus", "renewed")[0] == 200,
            "served on with the last good configuration",
        )
        a_host.send_signal(signal.SIGTERM)
        err = seen + a_host.communicate(timeout=10)[1]
        said = (
            "host-sim: --metrics-web-config %s: read again, served from now"
            " on\n" % a_config
        )
        check(err.count(said) == 2, "each change said once: %r" % err)
        bad = (
            "host-sim: --metrics-web-config %s: line 6: the file has no key"
            " bogus; still serving with the one read before\n" % a_config
        )
        check(
            err.count(bad) == 1,
            "the change that does not read said once: %r" % err,
        )

        # The shipped example: promtool's verdict and the tools', beside
        # the certificate and key it names; an unknown key and a
        # certificate that cannot be read refused by both, one line, exit 3.
        example = os.path.join(certs, "web-config.yml")
        shutil.copy(os.path.join(a.rules_dir, "web-config.yml"), example)
        shutil.copy(
            os.path.join(certs, "server.crt"), os.path.join(certs, "t0225.crt")
        )
        shutil.copy(
            os.path.join(certs, "server.key"), os.path.join(certs, "t0225.key")
        )
        with open(os.path.join(certs, "unknown.yml"), "w") as f:
            f.write(
                "tls_server_config:\n  cert_file: t0225.crt\n  key_file:"
                " t0225.key\n  client_cert: x\n"
            )
        with open(os.path.join(certs, "unreadable.yml"), "w") as f:
            f.write(
                "tls_server_config:\n  cert_file: missing.crt\n  key_file:"
                " t0225.key\n"
            )
        for name, ok, line in [
            ("web-config.yml", True, None),
            (
                "unknown.yml",
                False,
                "line 4: tls_server_config has no key client_cert",
            ),
            (
                "unreadable.yml",
                False,
                "tls_server_config: cert_file %s/missing.crt: No such file or"
                " directory" % certs,
            ),
        ]:
            path = os.path.join(certs, name)
            r = subprocess.run(
                [promtool, "check", "web-config", path],
                capture_output=True,
                text=True,
            )
            check(
                (r.returncode == 0) == ok,
                "promtool check web-config %s: %s%s"
                % (name, r.stdout, r.stderr),
            )
            cmd = [
                a.frame_tool,
                "replay",
                cap,
                "--driver",
                a.driver,
                "--metrics",
                "0",
                "--metrics-web-config",
                path,
            ]
            if ok:
                # The replay's figures stay served over TLS until it is
                # stopped.
                p = subprocess.Popen(
                    cmd,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE,
                    text=True,
                )
                procs.append(p)
                wait_line(p, r"its figures stay on https://")
                p.send_signal(signal.SIGTERM)
                _, err = p.communicate(timeout=30)
                check(
                    p.returncode == 0,
                    "replay with %s: served, then exit 0 on SIGTERM: %d %r"
                    % (name, p.returncode, err),
                )
            else:
                r = subprocess.run(
                    cmd, capture_output=True, text=True, timeout=30
                )
                expected = "frame-tool: --metrics-web-config %s: %s\n" % (
                    path,
                    line,
                )
                check(
                    r.returncode == 3 and r.stderr == expected,
                    "replay with %s: exit 3 and %r, got %d %r"
                    % (name, expected, r.returncode, r.stderr),
                )
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.communicate()
        os.close(master)
        os.close(slave)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("test", choices=["promtool", "live", "stall", "endpoint"])
    ap.add_argument("--frame-tool", required=True)
    ap.add_argument("--host-sim", required=True)
    ap.add_argument("--sensor-sim", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--rules-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--polls", type=int, default=20000)
    ap.add_argument("--screenshot")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    {
        "promtool": test_promtool,
        "live": test_live,
        "stall": test_stall,
        "endpoint": test_endpoint,
    }[a.test](a, a.work)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
