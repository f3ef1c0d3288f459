#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every text of every annotation the t0225 decoder puts, the medium and
short ones PulseView shows where the long one does not fit, with its
annotation class: the decoder (tools/sigrok/t0225) run outside
libsigrokdecode on uart's packets for a line of characters, as uart
(libsigrokdecode 0.5.3) gives them at 1 MHz and 9600 8N1, and its
annotations compared whole with all_texts.output.

    all_texts.py [--decoders DIR] [--regenerate]

Each line of the output: SS-ES class: text | text | ...
"""
import argparse
import importlib
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "all_texts.output")
sys.path.insert(0, HERE)

from capture import RX, TX, add_decoders_argument  # noqa: E402

SAMPLERATE = 1_000_000
BIT = SAMPLERATE / 9600
# uart at 1 MHz, 9600 baud, from the falling edge of a start bit: its
# sample point 52 samples on, the stop bit's 990; a packet of a bit spans
# from 52 samples before its sample point to 53 after it; a character
# (FRAME) from the edge to 53 samples after its stop bit's sample point.
START_POINT, STOP_POINT, HALF, CHAR = 52, 990, 52, 1043
# uart's idle: a whole character's time high.
IDLE = 1042


def sigrokdecode_stub():
    """The part of libsigrokdecode's module a decoder uses here."""
    srd = types.ModuleType("sigrokdecode")
    srd.OUTPUT_ANN = 0
    srd.SRD_CONF_SAMPLERATE = 10000

    class Decoder:
        def register(self, kind):
            return kind

        def put(self, ss, es, output, data):
            self.puts.append((ss, es, data[0], list(data[1])))

    srd.Decoder = Decoder
    return srd


def load_decoder(decoders):
    """The decoder from decoders, the folder holding t0225/ as the build
    lays it out."""
    sys.modules["sigrokdecode"] = sigrokdecode_stub()
    sys.path.insert(0, decoders)
    return importlib.import_module("t0225").Decoder


def packets(events, end):
    """uart's packets (emitted at, ss, es, [ptype, rxtx, pdata]) for events
    (channel, first start bit's sample, bytes, {index: error}), the
    characters back to back; errors: 'framing', 'parity' or 'break' (low
    for three characters from the start bit, a NUL with a low stop bit)."""
    out = []
    busy = {RX: [], TX: []}
    for channel, start, data, errors in events:
        for i, value in enumerate(data):
            fs = int(round(start + i * 10 * BIT))
            error = errors.get(i)
            stop = fs + STOP_POINT
            out.append(
                (
                    fs + START_POINT,
                    fs,
                    fs + START_POINT + HALF + 1,
                    ["STARTBIT", channel, 0],
                )
            )
            out.append(
                (
                    stop - 104,
                    fs + 104,
                    stop - 104 + HALF + 1,
                    ["DATA", channel, (value, [])],
                )
            )
            if error == "parity":
                out.append(
                    (
                        stop - 1,
                        stop - 1 - HALF,
                        stop + HALF,
                        ["PARITY ERROR", channel, (0, 1)],
                    )
                )
            if error in ("framing", "break"):
                out.append(
                    (
                        stop,
                        stop - HALF,
                        stop + HALF + 1,
                        ["INVALID STOPBIT", channel, 0],
                    )
                )
            out.append(
                (stop, stop - HALF, stop + HALF + 1, ["STOPBIT", channel, 1])
            )
            out.append(
                (
                    stop,
                    fs,
                    fs + CHAR,
                    ["FRAME", channel, (value, error is None)],
                )
            )
            high = fs + CHAR - 1
            if error == "break":
                high = fs + 3 * IDLE
                out.append((high, fs, high, ["BREAK", channel, 0]))
            busy[channel].append((fs, high))
    for channel in (RX, TX):
        spans = sorted(busy[channel]) + [(end, end)]
        idle_from = 0
        for fs, high in spans:
            t = idle_from
            while t + IDLE <= fs:
                out.append((t + IDLE, t, t + IDLE, ["IDLE", channel, 0]))
                t += IDLE
            idle_from = max(idle_from, high)
    out.sort(key=lambda p: (p[0], p[3][1]))
    return out


def run(events, end, decoders, options=None):
    decoder = load_decoder(decoders)()
    decoder.puts = []
    decoder.options = dict(
        {o["id"]: o["default"] for o in decoder.options}, **(options or {})
    )
    decoder.start()
    decoder.metadata(10000, SAMPLERATE)
    for _, ss, es, data in packets(events, end):
        decoder.decode(ss, es, data)
    names = [a[0] for a in decoder.annotations]
    return "".join(
        "%d-%d %s: %s\n" % (ss, es, names[ann], " | ".join(texts))
        for ss, es, ann, texts in decoder.puts
    )


def frame(body):
    return "~%s%04X" % (
        body,
        (0x10000 - (sum(body.encode()) & 0xFFFF)) & 0xFFFF,
    )


def length(info_chars):
    """LENGTH for a count of INFO characters: LCHKSUM over LENID's nibbles."""
    total = (
        (info_chars >> 8 & 0xF) + (info_chars >> 4 & 0xF) + (info_chars & 0xF)
    )
    return ((-total) & 0xF) << 12 | info_chars


def poll(address):
    return (frame("%04X0002800800000000" % address) + "\r").encode()


def reading(address, centi, status=0):
    return (
        frame("%04X0002600A%02X0000%04X" % (address, status, centi)) + "\r"
    ).encode()


def line():
    """A line of every annotation the decoder has, each with all its texts."""
    events = []
    t = 1000

    def send(channel, gap, data, errors=None):
        nonlocal t
        start = t + gap
        events.append((channel, start, data, errors or {}))
        t = int(round(start + len(data) * 10 * BIT))
        return start

    good = reading(0x2001, 2450)
    send(TX, 0, poll(0x2001))
    # Sound, with a gap inside; a LF after it, the driver drops it.
    send(RX, 3000, good[:10])
    send(RX, 2500, good[10:] + b"\n")
    # Another device's frame; the reply with a mixed-case checksum; a LENGTH
    # off; a reading after the wait is over.
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, reading(0x2002, 1999))
    send(RX, 3000, good[:-5] + b"FbB0\r")
    send(RX, 3000, (frame("20010002700A0000000992") + "\r").encode())
    send(RX, 3000, reading(0x2001, 2460, 1))
    # A poll answered with a frame without CR: the timeout cuts it.
    send(TX, 20000, poll(0x2001))
    send(RX, 4000, good[:-1])
    # Noise, a break, framing and parity errors on both lines.
    t += 1_300_000
    send(RX, 0, b"\xff", {0: "framing"})
    send(RX, 3000, b"\x00", {0: "break"})
    t += 4000
    send(TX, 3000, b"U", {0: "parity"})
    # The poll echoed 100 µs behind it, then the reply while the unit still
    # drives the line, then another device's frame with a CHKSUM off and
    # a frame of a start character alone.
    p = send(TX, 20000, poll(0x2001))
    events.append((RX, p + 100, poll(0x2001), {}))
    t = p + 20000
    p = send(TX, 20000, poll(0x2001))
    events.append((RX, t - 500, good, {}))
    t += 40000
    send(RX, 0, good[:-5] + b"FBB1\r")
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, b"~")
    send(TX, 20000, poll(0x2001))
    # A long frame, its text cut, and a status alone.
    send(RX, 3000, b"~" + b"A" * 240 + b"\r")
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, (frame("20010002E00200") + "\r").encode())
    # The unit's frame that is not a poll, and noise on its line.
    send(TX, 20000, (frame("200100470000") + "\r").encode())
    send(TX, 20000, b" x")
    # Noise whose text fills the long text exactly: not cut.
    send(RX, 20000, b"x" * 151)
    # The sensor's character 3 µs before the unit's, the next one from the
    # sample its stop bit ends: one overlap, the second character
    # continues it.
    p = t + 20000
    events.append((TX, p, b"AB", {}))
    events.append((RX, p - 3, b"C", {}))
    events.append((RX, p - 3 + 1043, b"D", {}))
    t = p + 20000
    # A frame of 4096 characters, the whole of recv_buf, after the wait is
    # over: judged whole, its INFO of 2039 bytes cut to the text's room.
    info = "".join("%02X" % (i & 0xFF) for i in range(2039))
    big = (frame("20010004%04X" % length(len(info)) + info) + "\r").encode()
    assert len(big) == 4096
    send(RX, 20000, big)
    # A start character and CR: nothing between them.
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, b"~\r")
    # 15 characters between SOI and CR, then a second CR: the driver takes
    # the frame with the byte after its CR, and drops that byte.
    short = (frame("20010002000") + "\r").encode()
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, short + b"\r")
    # Two characters that are no hexadecimal digits: the first is named.
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, good[:9] + b"G" + good[10:12] + b"G" + good[13:])
    # Status 1 and an odd INFO of 3 characters: the last one not read.
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, (frame("20010002%04X010" % length(3)) + "\r").encode())
    # The same 15 characters and CR, its CR from 1000 µs before the
    # timeout: the frame waits for the byte after it past the timeout,
    # and the line goes idle.
    p = send(TX, 20000, poll(0x2001))
    cr = (
        int(round(p + (len(poll(0x2001)) - 1) * 10 * BIT))
        + CHAR
        + 1_200_000
        - 1000
    )
    events.append((RX, cr - len(short[:-1]) * 10 * BIT, short, {}))
    t = cr + 20000
    # A checksum in mixed case whose digits are wrong too: a mismatch, not
    # the case alone.
    send(TX, 20000, poll(0x2001))
    send(RX, 3000, good[:-5] + b"FbB1\r")
    # A poll cut short before its CR by the unit's start character: no
    # wait starts, and the reading after it answers nothing.
    send(TX, 20000, poll(0x2001)[:-1])
    send(TX, 20000, b"~")
    send(RX, 3000, good)
    return events, t + 20000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--regenerate", action="store_true", help="write all_texts.output anew"
    )
    add_decoders_argument(parser)
    args = parser.parse_args()
    events, end = line()
    got = run(events, end, os.path.abspath(args.decoders))
    if args.regenerate:
        with open(GOLDEN, "w", encoding="utf-8") as f:
            f.write(got)
        return 0
    with open(GOLDEN, encoding="utf-8") as f:
        want = f.read()
    if got != want:
        import difflib

        sys.stdout.writelines(
            difflib.unified_diff(
                want.splitlines(True), got.splitlines(True), GOLDEN, "decoder"
            )
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
