#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The t0225 decoder's verdicts on a line of given events, for a judge
outside Python (tools/tests/verdict_test.cpp holds them against the built
driver and against frame-tool's monitor).

    verdicts.py --sigrok-cli sigrok-cli --events EVENTS --work DIR \
        [--options OPTS]

EVENTS has one event a line: the time of its first start bit in µs, the
direction (tx: the unit's line, rx: what reaches it) and the bytes in
frame-tool's escapes. The events are written as a VCD at 9600 8N1 and
decoded; one line a result is printed:

    frame SS ES unit|sensor late|waited BYTES ANSWER [status S [temperature T]]
    timeout SS ES ADDRESS

SS and ES in µs; ANSWER is the driver's answer the decoder gives, with the
status and temperature it says the driver stores when it accepts.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from capture import (  # noqa: E402 (from HERE, put on the path above)
    RX,
    TX,
    Line,
    add_decoders_argument,
    annotations,
    escape,
    frames,
    unescape,
)

# Enough for 9600 baud (20 samples a bit), few enough to decode fast.
SAMPLERATE = 200_000


# The longest text of an annotation the decoder gives.
MAX_TEXT = 200
# A frame no poll waits for: what the driver would answer, were it handed.
ANSWER = re.compile(r"; the driver (?:answers|would answer) (\d): ")
READING = re.compile(
    r"; reading status (\d+)(?:, temperature (-?[0-9.]+) °C)?"
)


def us(sample):
    return int(sample) * 1_000_000 // SAMPLERATE


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sigrok-cli", default="sigrok-cli")
    parser.add_argument("--events", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument(
        "--options", default="", help="the t0225 decoder's options, a:b=c form"
    )
    add_decoders_argument(parser)
    args = parser.parse_args()
    line = Line(SAMPLERATE)
    with open(args.events, encoding="latin-1") as f:
        for text in f:
            at, direction, data = text.rstrip("\n").split(" ", 2)
            line.send(
                TX if direction == "tx" else RX,
                int(at) * SAMPLERATE // 1_000_000,
                unescape(data),
            )
    os.makedirs(args.work, exist_ok=True)
    vcd = os.path.join(args.work, "verdicts.vcd")
    line.write(vcd)
    pd = "uart:rx=D0:tx=D1:baudrate=9600,t0225" + (
        ":" + args.options if args.options else ""
    )
    env = dict(os.environ, SIGROKDECODE_DIR=os.path.abspath(args.decoders))
    try:
        anns = annotations(
            args.sigrok_cli,
            vcd,
            pd,
            "uart=rx-data:tx-data,t0225",
            SAMPLERATE,
            env,
        )
    except AssertionError as e:
        sys.exit(str(e))
    # A viewer shows the longest text that fits: none is longer than this.
    long = [a for a in anns if len(a.text) > MAX_TEXT]
    if long:
        sys.exit(
            "%d annotations over %d characters, the first: %r"
            % (len(long), MAX_TEXT, long[0].text)
        )
    for a, verdict, received in frames(anns):
        data = escape(received)
        # Only the sensor's frames carry the driver's answer.
        m = ANSWER.search(verdict)
        if not m:
            print("frame %d %d unit waited %s -" % (us(a.ss), us(a.es), data))
            continue
        answer = m.group(1)
        key = answer
        r = READING.search(verdict)
        if answer == "1" and r:
            key += " status " + r.group(1)
            if r.group(2):
                key += " temperature " + r.group(2)
        late = "late" if "not the poll's answer" in verdict else "waited"
        print(
            "frame %d %d sensor %s %s %s"
            % (us(a.ss), us(a.es), late, data, key)
        )
    for a in anns:
        m = re.match(r"timeout: no answer for 0x([0-9A-F]{4}) ", a.text)
        if a.row == "Timing" and m:
            print("timeout %d %d %s" % (us(a.ss), us(a.es), m.group(1)))


if __name__ == "__main__":
    main()
