#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The t0225 sigrok decoder under sigrok-cli, on logic captures this test
writes: each line event at its sample, each annotation checked in its row
and at its place within a bit time; and its verdicts held against
frame-tool decode on every frame of a corpus gathered from the project's
tests.

    tools/sigrok/tests/decoder_test.py \
        --frame-tool build/native/tools/frame-tool [-v]

Needs sigrok-cli (Debian's, libsigrokdecode 0.5.3); SIGROKDECODE_DIR is set
to the build's decoder folder (--decoders) for every run.
"""
import argparse
import ast
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "fuzz"))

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
from control_block import (  # noqa: E402 (reply_fuzz's, from fuzz/)
    ADDRESS_AT,
    CONTROL_BYTES,
)

SAMPLERATE = 1_000_000
BIT = SAMPLERATE / 9600  # samples per bit at 9600 baud
FRAME_TOOL = None
SIGROK_CLI = "sigrok-cli"
WORK = None
DECODERS = None


def checksum(body):
    return (0x10000 - (sum(body.encode()) & 0xFFFF)) & 0xFFFF


def frame(body):
    return "~%s%04X" % (body, checksum(body))


def reading(address, status, centi):
    return frame("%04X0002600A%02X0000%04X" % (address, status, centi))


def poll(address):
    return frame("%04X0002800800000000" % address)


def run(
    vcd, options="", baud=9600, uart="", channels="rx=D0:tx=D1", shown="t0225"
):
    """Runs sigrok-cli with uart (its channels, more of its options in uart)
    and t0225 (its options) on vcd; returns the annotations of the rows
    shown, each with its row."""
    pd = "uart:%s:baudrate=%d%s,t0225%s" % (
        channels,
        baud,
        (":" + uart) if uart else "",
        (":" + options) if options else "",
    )
    env = dict(os.environ, SIGROKDECODE_DIR=DECODERS)
    return annotations(SIGROK_CLI, vcd, pd, shown, SAMPLERATE, env)


ROWS = ("frames", "fields", "verdicts", "timing", "warnings")
# The rows of t0225 as a trace names them: frames, fields and verdicts of
# both directions, each in rows of its own.
ROW_TITLES = {
    row: ("Sensor " + row, "Unit " + row)
    for row in ("frames", "fields", "verdicts")
}
ROW_TITLES.update(timing=("Timing",), warnings=("Warnings",))
ROW_TITLES.update(
    {
        side.lower() + "-" + row: (side + " " + row,)
        for side in ("Sensor", "Unit")
        for row in ("frames", "fields", "verdicts")
    }
)


def decode(
    vcd, options="", row=None, baud=9600, uart="", channels="rx=D0:tx=D1"
):
    """The annotations of one row of t0225 (all rows when row is None)."""
    anns = run(vcd, options, baud, uart, channels)
    return (
        anns if row is None else [a for a in anns if a.row in ROW_TITLES[row]]
    )


def decode_rows(vcd, options="", baud=9600):
    anns = run(vcd, options, baud)
    return {row: [a for a in anns if a.row in ROW_TITLES[row]] for row in ROWS}


class Case(unittest.TestCase):
    """One capture per test, written to WORK."""

    def capture(self, line, name):
        path = os.path.join(WORK, name + ".vcd")
        line.write(path)
        return path

    def near(self, ann, ss, es):
        """The annotation lies where expected, within a bit time at each
        end."""
        self.assertLessEqual(
            abs(ann.ss - ss),
            BIT,
            "%r starts at %d, expected %d" % (ann, ann.ss, ss),
        )
        self.assertLessEqual(
            abs(ann.es - es),
            BIT,
            "%r ends at %d, expected %d" % (ann, ann.es, es),
        )

    def one(self, anns, pattern, ss=None, es=None, us=None):
        """The one annotation whose text matches pattern, at ss-es; with us,
        the time the pattern's group us shows is that within a bit time."""
        found = [(a, re.search(pattern, a.text)) for a in anns]
        found = [(a, m) for a, m in found if m]
        self.assertEqual(len(found), 1, "%r in %r" % (pattern, anns))
        a, m = found[0]
        if ss is not None:
            self.near(a, ss, es)
        if us is not None:
            self.assertLessEqual(
                abs(int(m.group("us")) - us), BIT * 1e6 / SAMPLERATE, a
            )
        return a

    def none(self, anns, pattern):
        found = [a for a in anns if re.search(pattern, a.text)]
        self.assertEqual(found, [], pattern)

    def assert_fields(self, fields, chars, texts):
        """Each field over its characters: (first, last, text pattern)."""
        for first, last, pattern in texts:
            with self.subTest(field=pattern):
                self.one(
                    [a for a in fields if abs(a.ss - chars[first][0]) <= BIT],
                    pattern,
                    chars[first][0],
                    chars[last][1],
                )


class LineCases(Case):
    def test_sound_poll_and_reading(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        reply = reading(0x2001, 0, 2451)
        r = line.send(RX, p[-1][1] + 5000, reply.encode() + b"\r")
        rows = decode_rows(self.capture(line, "sound"))
        self.one(
            rows["frames"],
            r"^poll for 0x2001 ~20010002800800000000FC2B\\r$",
            p[0][0],
            p[-1][1],
        )
        self.one(
            rows["frames"],
            r"^reading from 0x2001 " + re.escape(reply) + r"\\r$",
            r[0][0],
            r[-1][1],
        )
        self.assertEqual(len(rows["frames"]), 2)
        self.assert_fields(
            rows["fields"],
            r,
            [
                (0, 0, r"^SOI ~$"),
                (1, 4, r"^address word 0x2001"),
                (5, 6, r"^CID1 00$"),
                (7, 8, r"^RTN 02$"),
                (9, 12, r"^LENGTH 600A: LCHKSUM 6, LENID 10: ok$"),
                (13, 14, r"^status 0$"),
                (15, 18, r"^INFO bytes 1-2, not read$"),
                (19, 22, r"^temperature 24\.51 °C$"),
                (23, 26, r"^CHKSUM [0-9A-F]{4}: ok$"),
                (27, 27, r"^EOI \\r$"),
            ],
        )
        self.assert_fields(
            rows["fields"],
            p,
            [
                (7, 8, r"^CID2 02$"),
                (13, 20, r"^INFO 4 bytes: 00 00 00 00$"),
                (21, 24, r"^CHKSUM FC2B: ok$"),
            ],
        )
        self.one(rows["verdicts"], r"^sound$", p[0][0], p[-1][1])
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.51 °C \(raw 0x0993\); "
            r"the driver answers 1: accepted$",
            r[0][0],
            r[-1][1],
        )
        self.one(
            rows["timing"],
            r"^response (?P<us>-?\d+) µs: from the end of the poll's stop bit"
            r" to the first "
            r"start bit of the answer$",
            p[-1][1],
            r[0][0],
            us=5000,
        )
        self.assertEqual(len(rows["timing"]), 1, rows["timing"])
        self.assertEqual(rows["warnings"], [])

    def test_byte_after_cr(self):
        """The frame is judged at its CR; the one byte after it, which the
        driver drops, is shown apart, and one after that is noise."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] + 3000, reading(0x2001, 0, 2450).encode() + b"\r\n"
        )
        n = line.send(RX, r[-1][1] + 3000, b"\n")
        rows = decode_rows(self.capture(line, "crlf"))
        self.assert_fields(
            rows["fields"],
            r,
            [
                (27, 27, r"^EOI \\r$"),
                (28, 28, r"^\\n after EOI: the driver drops this byte$"),
            ],
        )
        self.one(
            rows["frames"],
            r"^reading from 0x2001 ~20010002600A0000000992FBB0\\r$",
            r[0][0],
            r[-2][1],
        )
        self.one(rows["verdicts"], r"^sound; reading", r[0][0], r[-2][1])
        self.one(
            rows["frames"],
            r"^noise from the sensor, 1 byte outside a frame \\n$",
            n[0][0],
            n[-1][1],
        )

    def test_capture_ending_right_after_the_cr(self):
        """uart tells a stacked decoder nothing of the capture's end: a
        reply whose CR is the capture's last character is judged all the
        same."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] + 3000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        vcd = os.path.join(WORK, "ends-at-cr.vcd")
        line.write(vcd, idle_after=int(BIT))
        rows = decode_rows(vcd)
        self.one(
            rows["frames"],
            r"^reading from 0x2001 ~20010002600A0000000992FBB0\\r$",
            r[0][0],
            r[-1][1],
        )
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.5 °C",
            r[0][0],
            r[-1][1],
        )

    def test_byte_after_cr_that_decides(self):
        """A frame one character short of the 18 the driver judges, CR
        last: alone the driver waits for more; with a byte after the CR it
        judges the frame (and rejects this one). The decoder waits for that
        byte as the driver does."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        short = reading(0x2001, 0, 2450)[:16].encode() + b"\r"
        r = line.send(RX, p[-1][1] + 3000, short + b"\n")
        p2 = line.send(TX, r[-1][1] + 50_000, poll(0x2001).encode() + b"\r")
        r2 = line.send(RX, p2[-1][1] + 3000, short)
        line.send(TX, r2[-1][1] + 50_000, poll(0x2001).encode() + b"\r")
        rows = decode_rows(self.capture(line, "cr-byte-decides"))
        self.one(
            rows["frames"],
            r"^frame from the sensor ~20010002600A000\\r\\n$",
            r[0][0],
            r[-1][1],
        )
        self.one(
            rows["verdicts"],
            r"; the driver answers 2: rejected$",
            r[0][0],
            r[-1][1],
        )
        self.one(
            rows["verdicts"],
            r"^FAILED: incomplete: 17 characters, the driver waits for at"
            r" least 18; .*the "
            r"driver answers 3: waits for more \(incomplete\)$",
            r2[0][0],
            r2[-1][1],
        )

    def test_reply_while_the_unit_still_drives_the_line(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        # The sensor starts 300 µs before the poll's CR stop bit has ended.
        r = line.send(
            RX, p[-1][1] - 300, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        rows = decode_rows(self.capture(line, "collision"))
        self.one(
            rows["timing"],
            r"^both ends driving: the sensor starts a character (?P<us>\d+) µs"
            r" before the "
            r"unit's stop bit ended$",
            r[0][0],
            p[-1][1],
            us=300,
        )
        self.one(
            rows["timing"],
            r"^response (?P<us>-?\d+) µs: the answer starts \d+ µs before the"
            r" poll's stop bit "
            r"ended$",
            r[0][0],
            p[-1][1],
            us=-300,
        )
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.5 °C",
            r[0][0],
            r[-1][1],
        )

    def test_each_direction_in_rows_of_its_own(self):
        """When both ends drive, the unit's poll and the sensor's reply
        overlap in time: each in its own direction's rows, none of which
        holds two annotations that overlap."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] - 3000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        vcd = self.capture(line, "rows")
        for side, chars, pattern in (
            ("unit", p, r"^poll for 0x2001"),
            ("sensor", r, r"^reading from 0x2001"),
        ):
            for row in ("frames", "fields", "verdicts"):
                with self.subTest(row=side + "-" + row):
                    anns = decode(vcd, row=side + "-" + row)
                    self.assertTrue(anns)
                    for a in anns:
                        self.assertTrue(
                            chars[0][0] - BIT <= a.ss
                            and a.es <= chars[-1][1] + BIT,
                            a,
                        )
                    for a, b in zip(anns, anns[1:]):
                        self.assertLessEqual(a.es, b.ss + BIT / 2, (a, b))
                    if row == "frames":
                        self.one(anns, pattern, chars[0][0], chars[-1][1])

    def test_response_is_timed_to_the_answers_start_character(self):
        """Noise, or a break's NUL, before the answer is not its start: the
        response runs from the poll to the answer's SOI, as the monitor
        measures it."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        line.send(RX, p[-1][1] + 2000, b"\x00")
        r = line.send(
            RX, p[-1][1] + 9000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        timing = decode(self.capture(line, "noise-first"), row="timing")
        self.one(
            timing, r"^response (?P<us>-?\d+) µs", p[-1][1], r[0][0], us=9000
        )

    def test_poll_echoed_on_the_sensors_line(self):
        """An adapter whose receiver stays on: the poll comes back on the
        sensor's line as it goes out. The driver takes the echo for a reply
        without a reading and the wait is over; the real reply behind it is
        read by no one. Named so, with the fix."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        e = line.send(RX, 1050, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] + 5000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        vcd = self.capture(line, "echo")
        verdicts = decode(vcd, row="sensor-verdicts")
        # The echo is on a line of its own (RO): no second end drives the pair.
        self.none(decode(vcd, row="timing"), r"^both ends")
        self.one(
            verdicts,
            r"^sound; reading status 0 stored: the unit's own poll echoed,"
            r" which the driver reads "
            r"as a reply without a reading, and the wait is over; drop echoes"
            r" in the host; the driver "
            r"answers 1: accepted$",
            e[0][0],
            e[-1][1],
        )
        self.one(
            verdicts,
            r"^FAILED: not the poll's answer: the echo ended the poll's wait,"
            r" the host never hands "
            r"it to the driver; reading status 0, temperature 24\.5 °C \(raw "
            r"0x0992\); the driver would answer 1: accepted$",
            r[0][0],
            r[-1][1],
        )

    def test_an_overlap_is_reported_once(self):
        """The sensor answers 3 ms before the poll has ended: three of the
        unit's characters overlap the sensor's, each of the sensor's the
        unit's. One overlap, one annotation over all of it."""
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] - 3000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        # A second overlap later: the unit's next poll over the sensor's
        # second reply.
        r2 = line.send(
            RX, r[-1][1] + 50_000, reading(0x2001, 0, 2460).encode() + b"\r"
        )
        p2 = line.send(TX, r2[-1][1] - 1500, poll(0x2001).encode() + b"\r")
        timing = decode(self.capture(line, "overlap-once"), row="timing")
        driving = [a for a in timing if a.text.startswith("both ends")]
        self.assertEqual(len(driving), 2, driving)
        self.one(
            driving[:1],
            r"^both ends driving: the sensor starts a character (?P<us>\d+) µs"
            r" before the unit's "
            r"stop bit ended$",
            r[0][0],
            p[-1][1],
            us=3000,
        )
        self.one(
            driving[1:],
            r"^both ends driving: the unit starts a character (?P<us>\d+) µs"
            r" before the "
            r"sensor's stop bit ended$",
            p2[0][0],
            r2[-1][1],
            us=1500,
        )

    def test_one_line_for_both_directions(self):
        """A differential probe on A/B: the unit's polls and the sensor's
        replies on one channel, uart's RX. A frame that is exactly the
        driver's poll is the unit's; the rest is judged as the answer, the
        response time and the timeout as on two lines."""
        line = Line(SAMPLERATE)
        p = line.send(RX, 1000, poll(0x2001).encode() + b"\r")
        reply = reading(0x2001, 0, 2451)
        r = line.send(RX, p[-1][1] + 5000, reply.encode() + b"\r")
        # Another device's poll and its answer: not this device's.
        p2 = line.send(RX, r[-1][1] + 100_000, poll(0x2002).encode() + b"\r")
        r2 = line.send(
            RX, p2[-1][1] + 3000, reading(0x2002, 0, 1999).encode() + b"\r"
        )
        # A poll left unanswered, then a reply after its timeout.
        p3 = line.send(RX, r2[-1][1] + 100_000, poll(0x2001).encode() + b"\r")
        late = line.send(
            RX,
            p3[-1][1] + 1_300_000,
            reading(0x2001, 0, 2460).encode() + b"\r",
        )
        vcd = self.capture(line, "one-line")
        rows = {
            row: decode(vcd, "lines=one", row, channels="rx=D0")
            for row in ROWS
        }
        polls = [a for a in rows["frames"] if a.text.startswith("poll for")]
        self.assertEqual(len(polls), 3, rows["frames"])
        for a, chars, address in zip(
            polls, (p, p2, p3), ("2001", "2002", "2001")
        ):
            self.assertTrue(
                a.text.startswith("poll for 0x" + address + " ~"), a
            )
            self.near(a, chars[0][0], chars[-1][1])
        self.assertEqual(
            repr(decode(vcd, "lines=one", "unit-frames", channels="rx=D0")),
            repr(polls),
        )
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.51 °C \(raw 0x0993\);"
            r" the driver "
            r"answers 1: accepted$",
            r[0][0],
            r[-1][1],
        )
        self.one(
            rows["verdicts"],
            (
                r"^sound; reading status 0, temperature 19\.99 °C .* answers"
                r" 1: accepted$"
            ),
            r2[0][0],
            r2[-1][1],
        )
        responses = [
            a for a in rows["timing"] if a.text.startswith("response")
        ]
        self.assertEqual(len(responses), 2, rows["timing"])
        self.one(
            responses[:1],
            r"^response (?P<us>-?\d+) µs: from the end",
            p[-1][1],
            r[0][0],
            us=5000,
        )
        self.one(
            responses[1:],
            r"^response (?P<us>-?\d+) µs: from the end",
            p2[-1][1],
            r2[0][0],
            us=3000,
        )
        self.one(
            rows["timing"],
            r"^timeout: no answer for 0x2001 in 1200 ms",
            p3[-1][1],
            p3[-1][1] + 1_200_000,
        )
        self.one(
            rows["verdicts"],
            r"^FAILED: not the poll's answer",
            late[0][0],
            late[-1][1],
        )
        self.none(rows["timing"], r"^both ends")
        self.none(rows["frames"], r"on the sensor's line")
        # Read as two lines, the same capture has no poll from the unit.
        two = decode(vcd, "", "unit-frames", channels="rx=D0")
        self.assertEqual(two, [])

    def test_no_collision_back_to_back(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        line.send(RX, p[-1][1] + 2, reading(0x2001, 0, 2450).encode() + b"\r")
        rows = decode_rows(self.capture(line, "back-to-back"))
        self.none(rows["timing"], r"both ends")
        self.one(rows["timing"], r"^response (?P<us>-?\d+) µs", us=2)

    def test_gap_inside_a_frame(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        # 5 ms before character 10, 1.5 ms (below the 2 ms threshold)
        # before character 20.
        r = line.send(
            RX,
            p[-1][1] + 3000,
            reading(0x2001, 0, 2450).encode() + b"\r",
            gaps={10: 5000, 20: 1500},
        )
        vcd = self.capture(line, "gap")
        timing = decode(vcd, row="timing")
        self.one(
            timing,
            r"^gap (?P<us>\d+) µs inside the frame$",
            r[9][1],
            r[10][0],
            us=5000,
        )
        self.one(
            decode(vcd, row="verdicts"), r"^sound; reading", r[0][0], r[-1][1]
        )
        # The threshold is an option.
        self.none(decode(vcd, "gap=6000", row="timing"), r"^gap")
        self.one(
            decode(vcd, "gap=1000", row="timing"),
            r"^gap (?P<us>1[45]\d\d) µs inside the frame$",
            r[19][1],
            r[20][0],
            us=1500,
        )

    def test_sensor_at_4800_baud(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        reply = reading(0x2001, 0, 2450).encode() + b"\r"
        r = line.send(RX, p[-1][1] + 3000, reply, baud=4800)
        vcd = self.capture(line, "4800")
        rows = decode_rows(vcd)
        expected = framing_errors(line, RX, 9600)
        self.assertTrue(expected)
        errors = [
            a for a in rows["warnings"] if a.text.startswith("framing error")
        ]
        self.assertEqual(len(errors), len(expected), errors)
        for a, (ss, es) in zip(errors, expected):
            self.assertRegex(
                a.text,
                r"^framing error on the sensor's line (inside|outside) a"
                r" frame: stop bit low "
                r"\(a wrong baud rate, or both ends driving\)$",
            )
            self.near(a, ss, es)
            self.assertTrue(r[0][0] <= a.ss < r[-1][1])
        self.none(rows["verdicts"], r"reading status")
        # Read at the sensor's own baud rate, the same characters are its
        # reading.
        at_4800 = decode_rows(vcd, baud=4800)
        self.assertEqual(
            [a for a in at_4800["warnings"] if a.ss >= r[0][0] - 2 * BIT], []
        )
        self.one(
            at_4800["verdicts"],
            r"^sound; reading status 0, temperature 24\.5 °C",
            r[0][0],
            r[-1][1],
        )

    def test_line_errors_inside_a_frame(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r", parity=True)
        # Character 5's stop bit low (the line back high 300 µs later), and
        # character 12 with the wrong parity.
        r = line.send(
            RX,
            p[-1][1] + 3000,
            reading(0x2001, 0, 2450).encode() + b"\r",
            parity=True,
            low_stop={5},
            wrong_parity={12},
            gaps={6: 300},
        )
        vcd = self.capture(line, "line-errors")
        warnings = decode(vcd, row="warnings", uart="parity=even")
        self.one(
            warnings,
            (
                r"^framing error on the sensor's line inside a frame: stop"
                r" bit low"
            ),
            r[5][0],
            r[5][1],
        )
        self.one(
            warnings,
            r"^parity error on the sensor's line inside a frame$",
            r[12][0],
            r[12][1],
        )
        self.assertEqual(len(warnings), 2, warnings)
        # The frame itself is whole: the characters are what was sent.
        self.one(
            decode(vcd, row="verdicts", uart="parity=even"),
            r"^sound; reading status 0, temperature 24\.5 °C",
            r[0][0],
            r[-1][1],
        )

    def test_reply_without_cr(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(RX, p[-1][1] + 4000, reading(0x2001, 0, 2450).encode())
        timeout_end = p[-1][1] + 1_200_000
        p2 = line.send(
            TX, timeout_end + 200_000, poll(0x2001).encode() + b"\r"
        )
        rows = decode_rows(self.capture(line, "no-cr"))
        self.one(
            rows["verdicts"],
            r"^incomplete: no end character CR, the driver waits for more"
            r" \(cut short by the "
            r"timeout\); reading status 0, temperature 24\.5 °C \(raw"
            r" 0x0992\), not taken; the driver "
            r"answers 3: waits for more \(incomplete\)$",
            r[0][0],
            r[-1][1],
        )
        self.none(
            [a for a in rows["fields"] if r[0][0] <= a.ss < r[-1][1]], r"^EOI"
        )
        self.one(
            [a for a in rows["fields"] if r[0][0] <= a.ss < r[-1][1]],
            r"^CHKSUM FBB0: ok$",
            r[23][0],
            r[26][1],
        )
        self.one(
            rows["timing"],
            r"^timeout: no answer for 0x2001 in 1200 ms",
            p[-1][1],
            timeout_end,
        )
        self.one(
            [a for a in rows["frames"] if a.ss > r[-1][1]],
            r"^poll for 0x2001 ",
            p2[0][0],
            p2[-1][1],
        )
        # Without the timeout, the unit's next poll cuts it short.
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(RX, p[-1][1] + 4000, reading(0x2001, 0, 2450).encode())
        line.send(TX, r[-1][1] + 100_000, poll(0x2001).encode() + b"\r")
        verdicts = decode(
            self.capture(line, "no-cr-next-poll"), row="verdicts"
        )
        self.one(
            verdicts,
            (
                r"^incomplete: no end character CR.*\(cut short by the unit's"
                r" next frame\);"
            ),
            r[0][0],
            r[-1][1],
        )

    def test_wait_restarts_on_another_devices_frame(self):
        # The driver clears its wait count on every frame with a correct
        # checksum, another device's too: the reply 1.5 s after the poll is
        # still in time when another device's frame came at 1.0 s, as the
        # monitor and host-sim take it.
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        other = line.send(
            RX, p[-1][1] + 1_000_000, reading(0x2002, 0, 1999).encode() + b"\r"
        )
        own = line.send(
            RX, p[-1][1] + 1_500_000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        rows = decode_rows(self.capture(line, "wait-restart"))
        self.one(
            rows["verdicts"],
            r"^FAILED: another device's frame",
            other[0][0],
            other[-1][1],
        )
        self.one(
            rows["verdicts"],
            (
                r"^sound; reading status 0, temperature 24\.5 °C .*the driver"
                r" answers 1: accepted$"
            ),
            own[0][0],
            own[-1][1],
        )
        self.none(rows["timing"], r"^timeout")
        # Unanswered after it: the timeout comes six ticks after the tick in
        # which that frame came (1.0 s is in tick 5: 11 ticks, 2200 ms).
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        line.send(
            RX, p[-1][1] + 1_000_000, reading(0x2002, 0, 1999).encode() + b"\r"
        )
        line.send(TX, p[-1][1] + 3_000_000, poll(0x2001).encode() + b"\r")
        rows = decode_rows(self.capture(line, "wait-restart-timeout"))
        self.one(
            rows["timing"],
            r"^timeout: no answer for 0x2001 in 2200 ms",
            p[-1][1],
            p[-1][1] + 2_200_000,
        )

    def test_break_inside_a_reply_is_rejected(self):
        # A tty delivers a break as a NUL: the checksum cannot see it, the
        # driver's check of the digits rejects the frame.
        good = reading(0x2001, 0, 2575)
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        bad = line.send(
            RX,
            p[-1][1] + 3000,
            (good[:9] + "\0" + good[9:] + "\r").encode("latin-1"),
        )
        rows = decode_rows(self.capture(line, "nul"))
        self.one(
            rows["verdicts"],
            r"^FAILED: character 9 is not a hexadecimal digit: '\\x00'.*the"
            r" driver answers 2: "
            r"rejected$",
            bad[0][0],
            bad[-1][1],
        )
        self.none(rows["frames"], r"^reading")

    def test_mixed_case_checksum(self):
        good = reading(0x2001, 0, 2450)
        self.assertEqual(good[-4:], "FBB0")
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        mixed = line.send(RX, p[-1][1] + 3000, (good[:-4] + "FbB0\r").encode())
        lower = line.send(
            RX, mixed[-1][1] + 20000, (good[:-4] + "fbb0\r").encode()
        )
        rows = decode_rows(self.capture(line, "mixed-case"))
        self.one(
            rows["verdicts"],
            r"^FAILED: CHKSUM FbB0, expected FBB0: the right digits, but upper"
            r" and lower case "
            r"mixed; the driver accepts a checksum in upper or in lower case,"
            r" not in both; "
            r"the driver answers 2: rejected$",
            mixed[0][0],
            mixed[-1][1],
        )
        self.assert_fields(
            rows["fields"],
            mixed,
            [
                (
                    23,
                    26,
                    (
                        r"^CHKSUM FbB0: upper and lower case mixed, rejected;"
                        r" FBB0 expected$"
                    ),
                )
            ],
        )
        self.one(
            rows["frames"],
            r"^frame from the sensor, 0x2001 CID1 00 RTN 02 ",
            mixed[0][0],
            mixed[-1][1],
        )
        # The host waits on, and the same digits in lower case are accepted.
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.5 °C",
            lower[0][0],
            lower[-1][1],
        )
        self.assert_fields(
            rows["fields"], lower, [(23, 26, r"^CHKSUM fbb0: ok$")]
        )

    def test_another_device_before_the_reply(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        other = line.send(
            RX, p[-1][1] + 3000, reading(0x2002, 0, 1999).encode() + b"\r"
        )
        own = line.send(
            RX, other[-1][1] + 8000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        late = line.send(
            RX, own[-1][1] + 8000, reading(0x2001, 0, 2460).encode() + b"\r"
        )
        rows = decode_rows(self.capture(line, "foreign"))
        self.one(
            rows["verdicts"],
            r"^FAILED: another device's frame: address word 0x2002, the poll"
            r" is for 0x2001; "
            r"the driver rejects it \(2\), whatever its response code, and the"
            r" host waits on; the driver "
            r"answers 2: rejected$",
            other[0][0],
            other[-1][1],
        )
        self.one(
            rows["frames"],
            r"^frame from the sensor, 0x2002 CID1 00 RTN 02 ",
            other[0][0],
            other[-1][1],
        )
        self.one(
            rows["verdicts"],
            r"^sound; reading status 0, temperature 24\.5 °C",
            own[0][0],
            own[-1][1],
        )
        # The response time is the line's: the first answer, whoever sent it.
        self.one(
            rows["timing"],
            r"^response (?P<us>-?\d+) µs",
            p[-1][1],
            other[0][0],
            us=3000,
        )
        # After the accepted reply no poll waits: the host reads no more.
        # What the driver would answer, were it handed the frame; nothing
        # says the driver refuses it.
        self.one(
            rows["verdicts"],
            r"^FAILED: not the poll's answer: no poll waits for it, the host"
            r" never hands it "
            r"to the driver; reading status 0, temperature 24\.6 °C \(raw"
            r" 0x099C\); "
            r"the driver would answer 1: accepted$",
            late[0][0],
            late[-1][1],
        )
        self.none(rows["verdicts"], r"not taken")

    def test_address_option(self):
        # Without a poll on the line, the option names the device.
        line = Line(SAMPLERATE)
        r = line.send(RX, 1000, reading(0x2002, 0, 2450).encode() + b"\r")
        vcd = self.capture(line, "address-option")
        self.one(
            decode(vcd, "address=2001", row="verdicts"),
            r"^FAILED: another device's frame: address word "
            r"0x2002, the poll is for 0x2001",
            r[0][0],
            r[-1][1],
        )
        self.one(
            decode(vcd, "address=0x2002", row="verdicts"),
            r"^sound; reading",
            r[0][0],
            r[-1][1],
        )
        self.one(
            decode(vcd, row="verdicts"), r"^sound; reading", r[0][0], r[-1][1]
        )

    def test_poll_left_unanswered(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        p2 = line.send(TX, p[-1][1] + 1_500_000, poll(0x2001).encode() + b"\r")
        # The second poll is answered after 1.0 s: within the timeout.
        r = line.send(
            RX,
            p2[-1][1] + 1_000_000,
            reading(0x2001, 0, 2450).encode() + b"\r",
        )
        vcd = self.capture(line, "unanswered")
        rows = decode_rows(vcd)
        self.one(
            rows["timing"],
            r"^timeout: no answer for 0x2001 in 1200 ms; the driver reports"
            r" TIME_OUT and resets "
            r"the line to 9600 8N1$",
            p[-1][1],
            p[-1][1] + 1_200_000,
        )
        self.one(
            rows["timing"],
            r"^response (?P<us>-?\d+) µs",
            p2[-1][1],
            r[0][0],
            us=1_000_000,
        )
        self.one(rows["verdicts"], r"^sound; reading", r[0][0], r[-1][1])
        # The timeout is an option: with 2000 ms the first poll is still
        # waiting
        # when the second is sent.
        self.none(decode(vcd, "timeout=2000", row="timing"), r"^timeout")
        # With 900 ms the second poll times out too, and the answer after 1.0 s
        # is read by no one.
        short = decode_rows(vcd, "timeout=900")
        timeouts = [
            a
            for a in short["timing"]
            if a.text.startswith("timeout: no answer for 0x2001 in 900 ms")
        ]
        self.assertEqual(len(timeouts), 2, short["timing"])
        self.near(timeouts[0], p[-1][1], p[-1][1] + 900_000)
        self.near(timeouts[1], p2[-1][1], p2[-1][1] + 900_000)
        self.one(
            short["verdicts"],
            r"^FAILED: not the poll's answer",
            r[0][0],
            r[-1][1],
        )

    def test_readme_command(self):
        """The command of the logic-analyzer section, as written there, on a
        capture this test wrote as capture.sr."""
        commands = []
        for name in ("README.md", os.path.join("docs", "logic-analyzer.md")):
            with open(os.path.join(ROOT, name), encoding="utf-8") as f:
                doc = f.read()
            m = re.search(r"^(sigrok-cli -i capture\.sr .*)$", doc, re.M)
            self.assertIsNotNone(m, "no sigrok-cli command line in " + name)
            commands.append(m.group(1))
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        line.send(
            RX, p[-1][1] + 5000, reading(0x2001, 0, 2451).encode() + b"\r"
        )
        vcd = self.capture(line, "readme")
        directory = tempfile.mkdtemp(dir=WORK)
        subprocess.run(
            [
                SIGROK_CLI,
                "-I",
                "vcd",
                "-i",
                vcd,
                "-o",
                os.path.join(directory, "capture.sr"),
            ],
            check=True,
        )
        env = dict(os.environ, SIGROKDECODE_DIR=DECODERS)
        for command in commands:
            out = subprocess.run(
                shlex.split(command),
                cwd=directory,
                env=env,
                capture_output=True,
                text=True,
            )
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stderr, "")
            self.assertIn(
                "t0225-1: sound; reading status 0, temperature 24.51 °C",
                out.stdout,
            )
            self.assertRegex(out.stdout, r"t0225-1: response 499\d µs")


class Facts(Case):
    """The decoder's numbers are the facts beside pd.py, as the build writes
    them from the C++ headers: with a facts.py saying recv_buf holds 27
    characters and the timeout comes at the third wait tick of 100 ms, a
    reading of 28 characters is cut short where recv_buf is full, the poll
    it leaves without an answer times out after 300 ms, and the timeout
    option says so."""

    def test_numbers_from_facts(self):
        folder = tempfile.mkdtemp(dir=WORK)
        package = os.path.join(folder, "t0225")
        os.mkdir(package)
        for name in ("__init__.py", "pd.py"):
            os.symlink(
                os.path.realpath(os.path.join(DECODERS, "t0225", name)),
                os.path.join(package, name),
            )
        with open(
            os.path.join(DECODERS, "t0225", "facts.py"), encoding="utf-8"
        ) as f:
            facts = f.read()
        for old, new in (
            ("RECV_CAPACITY = 4096\n", "RECV_CAPACITY = 27\n"),
            ("WAIT_TICK_MS = 200\n", "WAIT_TICK_MS = 100\n"),
            ("TIMEOUT_WAITS = 6\n", "TIMEOUT_WAITS = 3\n"),
        ):
            self.assertIn(old, facts)
            facts = facts.replace(old, new)
        with open(
            os.path.join(package, "facts.py"), "w", encoding="utf-8"
        ) as f:
            f.write(facts)
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        r = line.send(
            RX, p[-1][1] + 5000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        line.send(TX, r[-1][1] + 400000, poll(0x2001).encode() + b"\r")
        vcd = self.capture(line, "facts")
        pd = "uart:rx=D0:tx=D1:baudrate=9600,t0225"
        anns = annotations(
            SIGROK_CLI,
            vcd,
            pd,
            "t0225",
            SAMPLERATE,
            dict(os.environ, SIGROKDECODE_DIR=folder),
        )
        self.one(
            anns,
            r"^incomplete: no end character CR, the d\.\.\. \(cut short by the"
            r" 27 characters of "
            r"recv_buf\); .*the driver answers 3: waits for more"
            r" \(incomplete\)$",
        )
        self.one(anns, r"^timeout: no answer for 0x2001 in 300 ms;")
        out = subprocess.run(
            [SIGROK_CLI, "--protocol-decoders", "t0225", "--show"],
            env=dict(os.environ, SIGROKDECODE_DIR=folder),
            capture_output=True,
            text=True,
        )
        self.assertIn(
            "Poll timeout (ms): 3 wait ticks of 100 ms (default 300)",
            out.stdout,
            out.stderr,
        )


class BadOptions(Case):
    """An option value the decoder cannot work with is refused before
    anything is decoded: one line naming the option and the value,
    libsigrokdecode's first line of the error and the last of its traceback,
    and sigrok-cli exits non-zero."""

    def test_refused_with_one_line(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        line.send(
            RX, p[-1][1] + 5000, reading(0x2001, 0, 2450).encode() + b"\r"
        )
        vcd = self.capture(line, "options")
        env = dict(os.environ, SIGROKDECODE_DIR=DECODERS)
        for option, message in (
            ("gap=-5", "option gap: -5 µs; a gap is 0 µs or more"),
            (
                "timeout=0",
                (
                    "option timeout: 0 ms; the timeout is 1 ms or more (the"
                    " driver's: 1200)"
                ),
            ),
            (
                "timeout=-1",
                (
                    "option timeout: -1 ms; the timeout is 1 ms or more (the"
                    " driver's: 1200)"
                ),
            ),
            (
                "address=zz",
                (
                    "option address: 'zz' is not an address word in hex, 0 to"
                    " FFFF (2001), or any"
                ),
            ),
            (
                "address=10000",
                (
                    "option address: '10000' is not an address word in hex, 0"
                    " to FFFF (2001), or any"
                ),
            ),
            (
                "address=-1",
                (
                    "option address: '-1' is not an address word in hex, 0 to"
                    " FFFF (2001), or any"
                ),
            ),
        ):
            with self.subTest(option=option):
                out = subprocess.run(
                    [
                        SIGROK_CLI,
                        "-I",
                        "vcd",
                        "-i",
                        vcd,
                        "-P",
                        "uart:rx=D0:tx=D1:baudrate=9600,t0225:" + option,
                        "-A",
                        "t0225",
                    ],
                    env=env,
                    capture_output=True,
                    text=True,
                )
                self.assertNotEqual(out.returncode, 0, out.stdout)
                self.assertEqual(out.stdout, "")
                lines = out.stderr.splitlines()
                self.assertEqual(
                    lines[0],
                    "srd: OptionError: Protocol decoder instance t0225-1: "
                    + message,
                )
                traceback = [ln for ln in lines if "OptionError: " in ln]
                self.assertTrue(
                    traceback[-1].endswith("OptionError: " + message),
                    traceback,
                )
        # The edges that are sound values: decoded as before.
        for option in ("gap=0", "timeout=1", "address=0", "address=FFFF"):
            with self.subTest(option=option):
                self.assertTrue(decode(vcd, option, row="frames"))


class SigrokTestLayout(Case):
    """The captures in sigrok-test's decoder-test layout (test.conf, the
    input, the expected .output files): each output regenerated under
    sigrok-cli matches its file, line for line."""

    def test_outputs_match(self):
        import io
        import sigrok_test

        log = io.StringIO()
        self.assertEqual(
            sigrok_test.check(SIGROK_CLI, DECODERS, stream=log),
            0,
            log.getvalue(),
        )
        tests = sigrok_test.parse(os.path.join(sigrok_test.TESTS, "test.conf"))
        self.assertTrue(all(t["outputs"] and t["input"] for t in tests), tests)
        test, output = tests[0], tests[0]["outputs"][0]
        got = sigrok_test.run(test, output, SIGROK_CLI, DECODERS)
        with open(
            os.path.join(sigrok_test.TESTS, output[3]), encoding="utf-8"
        ) as f:
            self.assertEqual(got, f.read())
        self.assertIn(
            "t0225-1: sound; reading status 0, temperature 24.51 °C", got
        )


class UpstreamForm(Case):
    """The decoder as sigrok's maintainers take decoders in: the header and
    licence text in their form, PEP 8 line lengths, no output declared that
    is never put, counts in words that agree."""

    FILES = [
        os.path.join(ROOT, "tools", "sigrok", "t0225", name)
        for name in ("__init__.py", "pd.py")
    ]

    def test_line_lengths(self):
        for path in self.FILES:
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    with self.subTest(
                        file=os.path.basename(path), line=number
                    ):
                        self.assertLessEqual(len(line.rstrip("\n")), 79, line)

    def test_header_and_licence(self):
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            licence = f.read().split("\n\n", 2)[2].split()
        for path in self.FILES:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with self.subTest(file=os.path.basename(path)):
                self.assertTrue(
                    text.startswith(
                        "##\n## This file is part of the temperature0225"
                        " project.\n##\n## Copyright (C) 2026 the"
                        " temperature0225 authors\n##\n"
                    ),
                    text[:200],
                )
                head = text.split("\n\n", 1)[0].splitlines()
                self.assertTrue(
                    all(ln == "##" or ln.startswith("## ") for ln in head),
                    head,
                )
                words = " ".join(ln[3:] for ln in head).split()
                self.assertIn(" ".join(licence), " ".join(words))
                self.assertIn("## SPDX-License-Identifier: MIT", head)

    def test_outputs_only_when_put(self):
        with open(self.FILES[1], encoding="utf-8") as f:
            source = f.read()
        tree = ast.parse(source)
        outputs = None
        for node in ast.walk(tree):
            if isinstance(node, ast.ClassDef) and node.name == "Decoder":
                for item in node.body:
                    if isinstance(item, ast.Assign) and any(
                        getattr(t, "id", "") == "outputs" for t in item.targets
                    ):
                        outputs = ast.literal_eval(item.value)
        self.assertIsNotNone(outputs, "no outputs attribute")
        if "OUTPUT_PYTHON" not in source:
            self.assertEqual(
                outputs, [], "outputs declared, but no Python output is put"
            )

    def test_counts_in_words(self):
        line = Line(SAMPLERATE)
        p = line.send(TX, 1000, poll(0x2001).encode() + b"\r")
        # A lone start character, cut short by the next poll; and a frame
        # with one character between SOI and EOI.
        c = line.send(RX, p[-1][1] + 3000, b"~")
        p2 = line.send(TX, c[-1][1] + 20000, poll(0x2001).encode() + b"\r")
        line.send(RX, p2[-1][1] + 3000, b"~1" + b"\r")
        anns = decode(self.capture(line, "counts"))
        self.none(anns, r"\b1 [a-z]+s\b")
        self.one(
            anns, r"incomplete: 1 character, the driver waits for at least 18"
        )


def framing_errors(line, channel, baud):
    """Where a receiver at baud finds a low stop bit on channel: each
    character from the falling edge that starts it, sampled mid-bit, as
    sigrok's uart samples it. Returns (start, end of stop bit) for each."""
    levels = sorted(line.levels[channel])
    edges = []  # (sample, level) at each change
    level = 1
    for sample, v in levels:
        if v != level:
            edges.append((sample, v))
            level = v

    def at(sample):
        v = 1
        for s, lv in edges:
            if s > sample:
                break
            v = lv
        return v

    bit = SAMPLERATE / baud
    found = []
    t = 0
    for s, v in edges:
        if v != 0 or s < t:
            continue
        stop = s + (bit - 1) / 2 + 9 * bit
        if at(s + (bit - 1) / 2) != 0:
            continue
        if at(int(stop + 0.999)) == 0:
            found.append((s, int(stop + bit / 2)))
        t = stop
    return found


# The corpus: every frame frame_tool_test.cpp gives frame-tool, the received
# bytes of every reply_fuzz seed, and a few of the line cases.


def cpp_literals(path):
    """The string literals of a C++ source that hold a frame: a ~, no blank."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        raw = m.group(1)
        if "~" not in raw or " " in raw:
            continue
        s = bytearray()
        i = 0
        while i < len(raw):
            c = raw[i]
            if c != "\\":
                s += c.encode("utf-8")
                i += 1
                continue
            e = raw[i + 1]
            if e == "x":
                j = i + 2
                while j < len(raw) and raw[j] in "0123456789abcdefABCDEF":
                    j += 1
                s.append(int(raw[i + 2 : j], 16) & 0xFF)
                i = j
                continue
            s += {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\", '"': b'"'}[
                e
            ]
            i += 2
        # The test hands frame-tool escaped text (\\r for CR) too.
        try:
            out.append(unescape(s.decode("latin-1")))
        except (KeyError, ValueError, IndexError):
            out.append(bytes(s))
    return out


def corpus():
    """(bytes, polled address word) for each input."""
    inputs = [
        (f, 0x2001)
        for f in cpp_literals(
            os.path.join(ROOT, "tools", "tests", "frame_tool_test.cpp")
        )
    ]
    seeds = os.path.join(ROOT, "fuzz", "corpus", "reply_fuzz")
    for name in sorted(os.listdir(seeds)):
        with open(os.path.join(seeds, name), "rb") as f:
            data = f.read()
        # After reply_fuzz's control block, which holds the address.
        address = struct.unpack_from("<i", data, ADDRESS_AT)[0]
        inputs.append(
            (
                data[CONTROL_BYTES:],
                address if 0 <= address <= 0xFFFF else 0x2001,
            )
        )
    good = reading(0x2001, 0, 2450)
    inputs += [
        ((good[:-4] + "FbB0\r").encode(), 0x2001),
        ((good[:-4] + "fbb0\r").encode(), 0x2001),
        (reading(0x2002, 0, 1999).encode() + b"\r", 0x2001),
        (reading(0x2001, 1, 2450).encode() + b"\r", 0x2001),
        (reading(0x2001, 0, 0xFF38).encode() + b"\r", 0x2001),
        (reading(0x2001, 0, 1).encode() + b"\r", 0x2001),
        (good.encode(), 0x2001),
        (
            frame("20010002600B0000000992").encode() + b"\r",
            0x2001,
        ),  # LCHKSUM wrong
        (
            frame("20010002600C0000000992").encode() + b"\r",
            0x2001,
        ),  # LENID wrong
        (frame("20010002E002AB").encode() + b"\r", 0x2001),  # status only
        (frame("200100020000").encode() + b"\r", 0x2001),  # 02 without INFO
        (b"~" + b"~" * 40, 0x2001),
        (b"~" * 5000, 0x2001),
        (b"~" + b"A" * 5000 + b"\r", 0x2001),
    ]
    return inputs


def classify(kind, reading_line, poll_kind):
    """A normalised verdict: the driver's (accepted, rejected or
    incomplete), the reading it stores (status, temperature text) and
    whether the frame is the poll."""
    m = re.search(
        r"reading\s+status (\d+)(?:, temperature ([-+0-9.einaf]+))?",
        reading_line or "",
    )
    value = (int(m.group(1)), m.group(2)) if m else None
    return kind, value, poll_kind


def frame_tool(texts, address):
    """frame-tool decode [--address] on each escaped text: their classes."""
    args = [FRAME_TOOL, "decode"] + (
        ["--address", "%04X" % address] if address is not None else []
    )
    # One escaped frame a line, a ~ after its first character escaped too:
    # decode cuts its input where the monitor's splitter cuts.
    lines = "".join(t[:1] + t[1:].replace("~", "\\x7E") + "\n" for t in texts)
    out = subprocess.run(args, input=lines, capture_output=True, text=True)
    self_check = [b for b in out.stdout.split("\n\n")]
    assert len(self_check) == len(texts), (
        len(self_check),
        len(texts),
        out.stderr,
    )
    result = []
    for block in self_check:
        lines = block.splitlines()
        verdicts = [
            ln[len("verdict   ") :]
            for ln in lines
            if ln.startswith("verdict   ")
        ]
        assert len(verdicts) == 1, block
        kind = verdicts[0].split(" ")[0].rstrip(":")
        reading_line = next(
            (ln for ln in lines if ln.startswith("reading ")), None
        )
        poll_kind = any(
            ln.startswith("kind      the poll request") for ln in lines
        )
        result.append(
            classify(
                kind, reading_line if kind == "accepted" else None, poll_kind
            )
        )
    return result


# A viewer shows the longest text of an annotation that fits; the decoder's
# are cut to this.
MAX_TEXT = 200


def decoder_frames(vcd, options):
    """The decoder's frames: (start sample, the bytes the host received as
    escaped text, class, late) for each, the bytes read from uart's
    characters (the frame's own text is cut short for a long frame); and
    every annotation of the run."""
    anns = run(vcd, options, shown="uart=rx-data:tx-data,t0225")
    out = []
    for a, verdict, received in frames(anns):
        text = escape(received)
        m = re.search(
            r"; the driver (?:answers|would answer) \d: (\w+)", verdict
        )
        kind = m.group(1) if m else None
        if kind == "waits":
            kind = "incomplete"
        m = re.search(r"; (reading (?:status|none)[^;]*)", verdict)
        reading_line = m.group(1) if m and kind == "accepted" else None
        # A frame no poll waits for is judged as the answer to its own
        # address's poll: the host never hands it to the driver.
        late = "not the poll's answer" in verdict
        out.append(
            (
                a.ss,
                text,
                classify(kind, reading_line, a.text.startswith("poll for")),
                late,
            )
        )
    return out, [a for a in anns if a.row not in ("RX", "TX")]


class CorpusAgainstFrameTool(Case):
    """Every frame the decoder closes on a line carrying the corpus has the
    verdict frame-tool decode gives the same characters, the driver's:
    accepted, rejected or incomplete, the same reading."""

    def line(self, inputs, polls):
        line = Line(SAMPLERATE)
        t = 1000
        starts = []
        self.polls = set()
        for data, address in inputs:
            if polls:
                self.polls.add(t)
                t = (
                    line.send(TX, t, poll(address).encode() + b"\r")[-1][1]
                    + 3000
                )
            starts.append((t, address))
            if data:
                t = line.send(RX, t, data)[-1][1]
            t += 30000
        return line, starts

    def compare(self, name, polls, options, address_of):
        inputs = corpus()
        line, starts = self.line(inputs, polls)
        vcd = self.capture(line, name)
        # The unit's polls are the test's own; what is compared is the
        # sensor's.
        closed, anns = decoder_frames(vcd, options)
        # Every text within what a viewer shows, a 5000-character frame's
        # and a verdict with all its problems too.
        self.assertEqual([a for a in anns if len(a.text) > MAX_TEXT], [])
        polls = [(ss, t, c) for ss, t, c, _ in closed if ss in self.polls]
        frames = [
            (ss, t, c, late)
            for ss, t, c, late in closed
            if ss not in self.polls
        ]
        self.assertEqual(len(polls), len(self.polls))
        # Every input that is one frame is found whole, its byte after CR too.
        texts = {f[1] for f in frames}
        whole = [
            d
            for d, _ in inputs
            if d[:1] == b"~"
            and b"~" not in d[1:]
            and len(d) <= 4096
            and (d.endswith(b"\r") or d[-2:-1] == b"\r")
        ]
        for d, text in zip(whole, frame_tool_texts(whole)):
            self.assertIn(text, texts)
        groups = {}
        for ss, text, got, late in frames:
            address = None if late else address_of(ss, starts)
            groups.setdefault(address, []).append((text, got))
        compared = 0
        for address, items in groups.items():
            expected = frame_tool([t for t, _ in items], address)
            for (text, got), want in zip(items, expected):
                with self.subTest(frame=text[:60], address=address):
                    self.assertEqual(got, want)
                compared += 1
        self.assertEqual(compared, len(frames))
        print(
            "\n%s: %d frames (%d different) from %d inputs, as frame-tool"
            " decode%s judges them"
            % (
                name,
                compared,
                len(texts),
                len(inputs),
                "" if None in groups else " --address",
            ),
            file=sys.stderr,
        )

    def test_without_address(self):
        self.compare(
            "corpus", False, "timeout=100000", lambda ss, starts: None
        )

    def test_with_the_address_option(self):
        self.compare(
            "corpus-address",
            False,
            "address=2001:timeout=100000",
            lambda ss, starts: 0x2001,
        )

    def test_after_each_poll(self):
        def polled(ss, starts):
            address = None
            for t, a in starts:
                if t > ss:
                    break
                address = a
            return address

        self.compare("corpus-polled", True, "timeout=100000", polled)


def frame_tool_texts(inputs):
    """Each input as frame-tool decode writes it on its "frame" line: the
    escaped text the decoder must show for it. frame-tool is handed every
    byte as \\xNN; a blank, which frame-tool leaves as it is, the decoder
    writes as \\x20 to keep its text one word."""
    text = "".join("".join("\\x%02X" % c for c in d) + "\n" for d in inputs)
    out = subprocess.run(
        [FRAME_TOOL, "decode"], input=text, capture_output=True, text=True
    )
    lines = [
        ln[len("frame     ") :]
        for ln in out.stdout.splitlines()
        if ln.startswith("frame     ")
    ]
    assert len(lines) == len(inputs), (len(lines), len(inputs), out.stderr)
    return [ln.rsplit(" (", 1)[0].replace(" ", "\\x20") for ln in lines]


def main():
    global FRAME_TOOL, SIGROK_CLI, WORK, DECODERS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--frame-tool", required=True, help="the native frame-tool"
    )
    parser.add_argument("--sigrok-cli", default="sigrok-cli")
    parser.add_argument(
        "--work",
        help="where the captures are written (default: a temporary directory)",
    )
    add_decoders_argument(parser)
    args, rest = parser.parse_known_args()
    DECODERS = os.path.abspath(args.decoders)
    FRAME_TOOL = os.path.abspath(args.frame_tool)
    SIGROK_CLI = args.sigrok_cli
    WORK = args.work or tempfile.mkdtemp(prefix="t0225-sigrok-")
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
