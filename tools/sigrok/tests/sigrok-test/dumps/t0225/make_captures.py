#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the captures of the sigrok-test layout (run from anywhere):
poll_reply_9600_8n1.vcd, 1 MHz, D0 the sensor's line (RX), D1 the unit's
(TX): a poll answered with a reading; a poll, another device's frame and
the reply; a poll whose answer has a checksum in mixed case, then the same
in lower case; a poll left unanswered until the timeout."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "..")))

from capture import RX, TX, Line  # noqa: E402


def frame(body):
    return "~%s%04X" % (body, (0x10000 - (sum(body.encode()) & 0xFFFF)) & 0xFFFF)


def poll(address):
    return (frame("%04X0002800800000000" % address) + "\r").encode()


def reading(address, centi):
    return frame("%04X0002600A000000%04X" % (address, centi))


def main():
    line = Line(1_000_000)
    t = line.send(TX, 1000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 5000, (reading(0x2001, 2451) + "\r").encode())[-1][1]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, (reading(0x2002, 1999) + "\r").encode())[-1][1]
    t = line.send(RX, t + 8000, (reading(0x2001, 2450) + "\r\n").encode())[-1][1]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    good = reading(0x2001, 2450)
    t = line.send(RX, t + 4000, (good[:-4] + "FbB0\r").encode())[-1][1]
    t = line.send(RX, t + 20000, (good[:-4] + "fbb0\r").encode())[-1][1]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    line.send(TX, t + 1_400_000, poll(0x2001))
    line.write(os.path.join(HERE, "poll_reply_9600_8n1.vcd"))


if __name__ == "__main__":
    main()
